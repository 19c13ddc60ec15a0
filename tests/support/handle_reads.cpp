#include "tests/support/handle_reads.h"

#include <string_view>

#include "core/text/text.h"

namespace vardelm::test {

Text readText(FileHandle& handle, int32_t n) {
  if (handle.isNull() || n < 1) return Text();
  const int64_t start = handle.position();
  const Bytes raw = handle.readBytes(n);
  // Nothing arrived: the end of the file, or a failed read, which leaves the cursor at
  // the end.
  if (raw.empty()) return Text();
  const size_t kept =
      textLength(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  // The byte that ended the text is left unread; a dropped lead byte is consumed.
  size_t consumed = kept;
  if (kept < raw.size() && raw[kept] != 0x00 && raw[kept] != 0x1A) ++consumed;
  handle.seekTo(start + static_cast<int64_t>(consumed));
  return Text(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(kept));
}

bool seekToEnd(FileHandle& handle) {
  const int64_t size = handle.length();
  if (size < 0) return false;
  handle.seekTo(size);
  return true;
}

}  // namespace vardelm::test
