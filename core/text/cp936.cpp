/*
 * Converts the text whole, and only if that fails character by character, so a bad character costs
 * one U+FFFD and its neighbours survive.
 */
#include "core/text/cp936.h"

namespace vardelm {

std::string cp936ToUtf8Lossy(const Text& text) {
  if (auto whole = cp936ToUtf8(text)) return *whole;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t width = isLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
    const auto one = cp936ToUtf8(text.substr(i, width));
    out += one ? *one : std::string("\xEF\xBF\xBD");
    i += width;
  }
  return out;
}

}  // namespace vardelm
