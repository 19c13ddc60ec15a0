// An open file with one cursor, and the reading rules the archive's readers and writers
// share. Reads never fail outright: at the end of a file, or after an input/output
// error, they yield what there is (possibly nothing), and readFailed() tells the two
// apart. Writes, flushes and truncation say whether they worked. The patch reader reads
// its file through File itself, since a patch cut short is refused, never zero-filled;
// it shares textLength's rule of where a text ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm {

class FileHandle {
 public:
  FileHandle() = default;  // the null handle: no file at all
  explicit FileHandle(std::unique_ptr<File> file) : file_(std::move(file)) {}
  // The null handle of a file that did not open, and why.
  explicit FileHandle(const FileFailure& openFailure) : failure_(openFailure) {}

  bool isNull() const { return file_ == nullptr; }
  // Why the open failed, for a null handle; else why the last failed read, write,
  // size query, flush or truncation did. Kind None while nothing has failed.
  const FileFailure& failure() const { return failure_; }
  int64_t position() const { return position_; }

  // Up to n bytes at the position (fewer at the end); the position advances past them.
  // Never allocates more than the file can still yield.
  Bytes readBytes(int32_t n);
  // The same into buf, which holds n bytes; how many arrived.
  size_t readInto(uint8_t* buf, size_t n);
  // Four bytes, little-endian and signed; missing high-order bytes count as zero.
  int32_t readInt32();
  // True once a read has met an input/output error (or found no memory); every later
  // read then yields nothing.
  bool readFailed() const { return readFailed_; }

  // The file's size in bytes, or -1 for the null handle or when it cannot be had.
  int64_t length();

  void seekTo(int64_t offset) { position_ = offset; }

  // Writes at the position and advances past the bytes. False on any failure,
  // including a short write and the null handle.
  bool writeBytes(const uint8_t* data, size_t n);
  bool writeBytes(const Bytes& bytes) { return writeBytes(bytes.data(), bytes.size()); }

  bool flush();
  bool truncate(int64_t length);

  // The file's byte-range lock on one byte (file_system.h); the null handle fails. A lock
  // that fails keeps its reason in failure().
  LockResult lockByte(int64_t offset);
  LockResult lockByteShared(int64_t offset);
  bool unlockByte(int64_t offset);
  LockProbe probeByte(int64_t offset);

 private:
  Bytes readRaw(int32_t n);
  void failReads();
  bool fail();  // keeps the file's reason; false

  std::unique_ptr<File> file_;
  FileFailure failure_;
  int64_t position_ = 0;
  bool readFailed_ = false;
};

// The null handle when the path is empty or the file cannot be opened in that mode,
// with the file system's reason (NotFound for an empty path).
FileHandle openFile(const PlatformPath& path, OpenMode mode = OpenMode::ReadWrite,
                    FileSystem& fs = platformFileSystem());

}  // namespace vardelm
