#include "core/platform/file_span.h"

#include <algorithm>
#include <new>

namespace vardelm {

namespace {

constexpr size_t kScanPiece = size_t{256} << 10;

}  // namespace

SpanRead FileSpan::read(int64_t at, uint8_t* buf, size_t n) const {
  if (n == 0) return SpanRead::Whole;
  if (!file_ || at < 0 || at + static_cast<int64_t>(n) > length_) return SpanRead::Failed;
  size_t got = 0;
  if (!file_->read(offset_ + at, buf, n, &got)) return SpanRead::Failed;
  return got == n ? SpanRead::Whole : SpanRead::Short;
}

ChunkRead readChunks(File& file, int64_t offset, int64_t length, const ChunkTaker& take) {
  const auto chunk = static_cast<size_t>(std::clamp<int64_t>(length, 1, kSpanChunk));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
  if (!buffer) return ChunkRead::NoBuffer;
  for (int64_t at = 0; at < length;) {
    const auto n = static_cast<size_t>(std::min(length - at, static_cast<int64_t>(chunk)));
    size_t got = 0;
    if (!file.read(offset + at, buffer.get(), n, &got)) return ChunkRead::Failed;
    if (got != n) return ChunkRead::Short;
    if (!take(buffer.get(), n)) return ChunkRead::Stopped;
    at += static_cast<int64_t>(n);
  }
  return ChunkRead::Whole;
}

ChunkRead readChunks(const FileSpan& span, const ChunkTaker& take) {
  if (span.empty()) return ChunkRead::Whole;
  if (!span.file_) return ChunkRead::Failed;
  return readChunks(*span.file_, span.offset_, span.length_, take);
}

RefusedScan::RefusedScan(const RefusedBytes& refused) : bytes_(refused.bytes) {
  keep(refused.before.data(), refused.before.size());
}

bool RefusedScan::pass(const uint8_t* chunk, size_t n) {
  // Across the join: the tail kept so far, then the chunk's first bytes.
  Bytes join = tail_;
  join.insert(join.end(), chunk, chunk + std::min(n, bytes_.size() - 1));
  if (findBytes(join.data(), join.data() + join.size(), bytes_) != join.data() + join.size())
    return false;
  if (findBytes(chunk, chunk + n, bytes_) != chunk + n) return false;
  keep(chunk, n);
  return true;
}

void RefusedScan::keep(const uint8_t* p, size_t n) {
  const size_t most = bytes_.size() - 1;
  if (n >= most) {
    tail_.assign(p + n - most, p + n);
    return;
  }
  tail_.insert(tail_.end(), p, p + n);
  if (tail_.size() > most)
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(most));
}

namespace {

CopyStatus copyScanned(const FileSpan& span, FileHandle& to, RefusedScan* scan) {
  if (span.empty()) return CopyStatus::Copied;
  const size_t chunk = static_cast<size_t>(std::min<int64_t>(span.size(), kSpanChunk));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
  if (!buffer) return CopyStatus::WriteFailed;
  for (int64_t at = 0; at < span.size();) {
    const auto n = static_cast<size_t>(std::min(span.size() - at, static_cast<int64_t>(chunk)));
    // Read in pieces, each searched while it is still in the processor's cache; then the
    // chunk is written in one piece.
    for (size_t done = 0; done < n;) {
      const size_t piece = scan ? std::min(n - done, kScanPiece) : n;
      switch (span.read(at + static_cast<int64_t>(done), buffer.get() + done, piece)) {
        case SpanRead::Whole:
          break;
        case SpanRead::Short:
          return CopyStatus::SourceShrank;
        case SpanRead::Failed:
          return CopyStatus::SourceReadFailed;
      }
      if (scan && !scan->pass(buffer.get() + done, piece)) return CopyStatus::SourceRefused;
      done += piece;
    }
    if (!to.writeBytes(buffer.get(), n)) return CopyStatus::WriteFailed;
    at += static_cast<int64_t>(n);
  }
  return CopyStatus::Copied;
}

}  // namespace

CopyStatus copySpan(const FileSpan& span, FileHandle& to, const RefusedBytes* refused) {
  std::optional<RefusedScan> scan;
  if (refused) scan.emplace(*refused);
  return copyScanned(span, to, scan ? &*scan : nullptr);
}

CopyStatus copySpan(const FileSpan& span, FileHandle& to, RefusedScan& scan) {
  return copyScanned(span, to, &scan);
}

std::optional<Bytes> readSpan(const FileSpan& span) {
  Bytes out;
  try {
    out.resize(static_cast<size_t>(span.size()));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (span.read(0, out.data(), out.size()) != SpanRead::Whole) return std::nullopt;
  return out;
}

}  // namespace vardelm
