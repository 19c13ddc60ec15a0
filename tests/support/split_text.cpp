#include "tests/support/split_text.h"

namespace vardelm::test {

std::vector<Text> splitText(const Text& text, const Text& delimiter, size_t maxPieces) {
  std::vector<Text> pieces;
  if (text.empty() || maxPieces == 0) return pieces;
  const size_t n = text.size();
  const size_t d = delimiter.size();
  size_t cut = 0;
  size_t i = 0;
  while (i < n) {
    if (d > 0 && text.compare(i, d, delimiter) == 0) {
      pieces.emplace_back(text, cut, i - cut);
      if (pieces.size() == maxPieces) return pieces;
      i += d;
      cut = i;
    } else {
      i += isLeadByte(static_cast<uint8_t>(text[i])) ? 2u : 1u;
    }
  }
  if (cut < n) pieces.emplace_back(text, cut, n - cut);
  return pieces;
}

}  // namespace vardelm::test
