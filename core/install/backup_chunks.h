// The backup's and the restore's reads: whole runs at an offset, in chunks of 1 MiB through
// one buffer allocated once, so memory stays flat whatever the archive's size.
// IWYU pragma: private
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/format/archive_backup_layout.h"
#include "core/format/checksum.h"
#include "core/platform/file_handle.h"
#include "core/text/bytes.h"

namespace vardelm {

// The most bytes read or written at once.
constexpr size_t kChunk = size_t{1} << 20;

// Reads n bytes at offset into buf; false when fewer arrived (a failed read, or a file
// shorter than it said: either way not the bytes that were there).
bool readAt(FileHandle& file, int64_t offset, uint8_t* buf, size_t n);

// A buffer of kChunk bytes on a 2 MiB boundary: on Linux a read at a page-aligned offset
// into a buffer that is not runs at a fraction of the speed, and a backup reads 1 GiB so.
class ChunkBuffer {
 public:
  ChunkBuffer();
  uint8_t* data() { return data_; }

 private:
  static constexpr size_t kAlign = size_t{2} << 20;
  Bytes bytes_;
  uint8_t* data_;
};

// The chunk buffer, allocated once for a whole backup or restore: fresh memory for each
// run would be faulted in and zeroed again.
struct Chunks {
  ChunkBuffer buffers[1];
};

// Streams the file's bytes from..to through sum; false when a read failed or the file ended
// first. In chunks of 1 MiB, which the checksum reads while they are still in the
// processor's cache.
bool hashRange(FileHandle& file, int64_t from, int64_t to, Checksum& sum, Chunks& chunks);

// The backup's bytes 0 .. 48 + H (h its header as read before) read once, front to back,
// through sum: its header; the saved part in runs, given to each(from, bytes, n) with from
// the run's place in the archive: the archive's first 54 bytes (fewer where H is less),
// then whole records, at most capacity bytes at a time; then the data checksum, into
// *dataChecksum. So what each is given is what sum covers. False when a read failed or the
// file ended first, or each returned false.
bool streamSaved(FileHandle& backup, const BackupHeader& h, uint8_t* buffer, size_t capacity,
                 Checksum& sum, ChecksumBytes* dataChecksum,
                 const std::function<bool(int64_t from, const uint8_t* bytes, size_t n)>& each);

}  // namespace vardelm
