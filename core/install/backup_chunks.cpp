#include "core/install/backup_chunks.h"

#include <algorithm>

namespace vardelm {

bool readAt(FileHandle& file, int64_t offset, uint8_t* buf, size_t n) {
  file.seekTo(offset);
  return file.readInto(buf, n) == n && !file.readFailed();
}

ChunkBuffer::ChunkBuffer() : bytes_(kChunk + kAlign) {
  const auto at = reinterpret_cast<uintptr_t>(bytes_.data());
  data_ = bytes_.data() + ((kAlign - at % kAlign) % kAlign);
}

bool hashRange(FileHandle& file, int64_t from, int64_t to, Checksum& sum, Chunks& chunks) {
  uint8_t* buffer = chunks.buffers[0].data();
  for (int64_t at = from; at < to;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(kChunk)));
    if (!readAt(file, at, buffer, n)) return false;
    sum.update(buffer, n);
    at += static_cast<int64_t>(n);
  }
  return true;
}

}  // namespace vardelm
