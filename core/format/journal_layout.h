// The install journal's fixed figures, which the tools that make patches need too (a
// patch whose payload holds the mark is refused): the layout is told in
// docs/FORMATS.md, "The journal".
#pragma once

#include <cstdint>
#include <string_view>

namespace vardelm {

inline constexpr int64_t kJournalBlockSize = 4096;
inline constexpr int64_t kJournalTrailerSize = 64;
// No zero byte: it can never take in an entry's offset or length, which begin and end in
// one, nor the padding.
inline constexpr std::string_view kJournalMark = "QPKJRNL2";

}  // namespace vardelm
