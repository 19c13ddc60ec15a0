#include "cli/utf8_path.h"
#include "core/wide_text_win.h"

namespace vardelm::cli {

// The file calls take paths in the ANSI code page; a character it lacks cannot be passed.
std::optional<std::string> localPathFromUtf8(const std::string& utf8) {
  auto wide = utf8ToWide(utf8);
  if (!wide) return std::nullopt;
  return fromWide(CodePage::ansi, *wide);
}

}  // namespace vardelm::cli
