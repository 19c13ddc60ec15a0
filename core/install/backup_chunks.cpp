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

bool streamSaved(FileHandle& backup, const BackupHeader& h, uint8_t* buffer, size_t capacity,
                 Checksum& sum, ChecksumBytes* dataChecksum,
                 const std::function<bool(int64_t from, const uint8_t* bytes, size_t n)>& each) {
  if (!readAt(backup, 0, buffer, static_cast<size_t>(kBackupHeaderSize))) return false;
  sum.update(buffer, static_cast<size_t>(kBackupHeaderSize));
  const int64_t records = static_cast<int64_t>(capacity) / kRecordSize * kRecordSize;
  for (int64_t at = 0; at < h.savedLength;) {
    const int64_t end = at < kIndexOffset ? std::min(h.savedLength, kIndexOffset)
                                          : std::min(h.savedLength, at + records);
    const auto n = static_cast<size_t>(end - at);
    if (!readAt(backup, kBackupHeaderSize + at, buffer, n)) return false;
    sum.update(buffer, n);
    if (!each(at, buffer, n)) return false;
    at = end;
  }
  if (!readAt(backup, kBackupHeaderSize + h.savedLength, dataChecksum->data(), kChecksumSize))
    return false;
  sum.update(dataChecksum->data(), kChecksumSize);
  return true;
}

}  // namespace vardelm
