// A run of bytes where it lies in an open file, read in chunks when needed instead of
// being held in memory: a patch's payload, a member's data for a patch being made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/platform/file_handle.h"
#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm {

// How much of a span is held in memory at once while it is copied or compared.
inline constexpr size_t kSpanChunk = size_t{4} << 20;

enum class SpanRead {
  Whole,   // every byte asked for arrived
  Short,   // the file ended before the span did: it shrank since the span was taken
  Failed,  // an input/output error
};

class FileSpan;

enum class ChunkRead {
  Whole,     // every chunk arrived and was taken
  Stopped,   // take refused a chunk: nothing after it was read
  Short,     // the file ended first: it shrank meanwhile
  Failed,    // an input/output error; the file's lastFailure() says why
  NoBuffer,  // no buffer for a chunk could be had
};

// The one loop that streams a run of a file whole: length bytes of file from offset, in
// order, a chunk of at most kSpanChunk at a time in one buffer, each handed to
// take(bytes, n), which returns false to stop. A bundle's checksum and its copies, and the
// admission's search of a payload, read through it.
using ChunkTaker = std::function<bool(const uint8_t*, size_t)>;
ChunkRead readChunks(File& file, int64_t offset, int64_t length, const ChunkTaker& take);
// The same over a span's bytes.
ChunkRead readChunks(const FileSpan& span, const ChunkTaker& take);

class FileSpan {
 public:
  FileSpan() = default;  // no bytes, no file
  // length bytes of file from offset. Copies share the file; the last one closes it.
  FileSpan(std::shared_ptr<File> file, int64_t offset, int64_t length)
      : file_(std::move(file)), offset_(offset), length_(length) {}

  int64_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  int64_t offset() const { return offset_; }

  // n bytes from at (counted within the span) into buf; at + n must not pass size().
  SpanRead read(int64_t at, uint8_t* buf, size_t n) const;
  // Why the last read of the span's file that failed did (Other without a file).
  FileFailure failure() const {
    return file_ ? file_->lastFailure() : FileFailure{FailureKind::Other, 0};
  }

 private:
  friend ChunkRead readChunks(const FileSpan& span, const ChunkTaker& take);

  std::shared_ptr<File> file_;
  int64_t offset_ = 0;
  int64_t length_ = 0;
};

enum class CopyStatus {
  Copied,
  SourceShrank,      // the span's file ended early; what was written is not cut back here
  SourceReadFailed,  // an input/output error while reading it
  WriteFailed,       // a write to the destination failed, or no buffer could be had
  SourceRefused,     // a chunk held the refused bytes: neither it nor any after was written
};

// A run of bytes a copy must never write (nor complete across the join with what the
// destination holds before it). It is looked for in each chunk in the very buffer that
// is then written: the span's file may be changed by another program between two reads.
struct RefusedBytes {
  std::string_view bytes;  // not empty
  Bytes before;            // the destination's bytes just before the copy's start
};

// Looks for refused bytes in a stream seen piece by piece, across the pieces' joins too.
class RefusedScan {
 public:
  explicit RefusedScan(const RefusedBytes& refused);
  // False when the bytes occur in the stream so far, this piece included; the piece is
  // then not taken in.
  bool pass(const uint8_t* piece, size_t n);

 private:
  void keep(const uint8_t* p, size_t n);
  std::string_view bytes_;
  Bytes tail_;
};

// Writes the whole span at to's position, in chunks of kSpanChunk, and advances the
// position past what was written. Stops at the first fault; nothing is flushed.
CopyStatus copySpan(const FileSpan& span, FileHandle& to, const RefusedBytes* refused = nullptr);
// The same, searching with a scan that goes on from an earlier copy's: for spans written
// back to back as one run, so refused bytes across their join are seen too.
CopyStatus copySpan(const FileSpan& span, FileHandle& to, RefusedScan& scan);

// The span's bytes in one buffer, for callers that want them whole (tests, small
// files). nullopt when it cannot be read whole or no buffer can be had.
std::optional<Bytes> readSpan(const FileSpan& span);

}  // namespace vardelm
