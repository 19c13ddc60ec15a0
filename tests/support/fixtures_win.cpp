#include <stdexcept>

#include "core/text/wide_text_win.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {

std::filesystem::path textPath(const std::string& text) {
  auto wide = cp936ToWide(text);
  if (!wide) throw std::runtime_error("not a code page 936 path: " + text);
  return std::filesystem::path(std::move(*wide));
}

Text pathText(const std::filesystem::path& path) {
  auto text = wideToCp936(path.native());
  if (!text) throw std::runtime_error("a path code page 936 cannot write");
  return std::move(*text);
}

bool makeFifo(const std::string&) { return false; }
const char kNullDevice[] = "NUL";

}  // namespace vardelm::test
