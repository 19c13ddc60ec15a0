// Code page 936 conversion through the system's tables.
#include "core/text/cp936.h"
#include "core/text/wide_text_win.h"

namespace vardelm {

std::optional<std::string> cp936ToUtf8(const Text& text) {
  auto wide = cp936ToWide(text);
  if (!wide) return std::nullopt;
  return wideToUtf8(*wide);
}

std::optional<Text> utf8ToCp936(const std::string& utf8) {
  auto wide = utf8ToWide(utf8);
  if (!wide) return std::nullopt;
  return wideToCp936(*wide);
}

}  // namespace vardelm
