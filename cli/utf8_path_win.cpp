#include "cli/utf8_path.h"
#include "core/text/wide_text_win.h"

namespace vardelm::cli {

// The file seam takes code page 936 paths (it converts them for the wide calls); a
// character that code page lacks cannot be passed.
std::optional<std::string> localPathFromUtf8(const std::string& utf8) {
  auto wide = utf8ToWide(utf8);
  if (!wide) return std::nullopt;
  return wideToCp936(*wide);
}

}  // namespace vardelm::cli
