/*
 * Opens Data.qpk, converts a record's field to and from its 12 stored bytes, and walks the index.
 * RecordScan first cuts the stated count down to the records that fit the given length; next()
 * then hands out pointers into one reused block, refilled every 4096 records. A null from next()
 * means either the end or a read error, so callers ask failed() afterwards.
 */
#include "core/format/archive_format.h"

#include <algorithm>
#include <cstring>

namespace vardelm {

namespace {

constexpr int64_t kRecordsPerRead = 4096;

// How many of the stated records lie wholly (name and field) inside length bytes.
int64_t recordsInside(int32_t stated, int64_t length) {
  // A record counts once its 272-byte head fits, even if its trailer is cut: 326 bytes hold one
  // record, 629 still one, 630 two. Shorter lengths must leave here, since the division would
  // truncate to 0 and the + 1 would count a record.
  if (stated <= 0 || length < kIndexOffset + kRecordHead) return 0;
  return std::min<int64_t>(stated, (length - kIndexOffset - kRecordHead) / kRecordSize + 1);
}

}  // namespace

PlatformPath archivePath(const PlatformPath& installDirectory) {
  return installDirectory + kPathSeparator + kArchiveFileName;
}

FileHandle openArchiveForInstall(const PlatformPath& installDirectory, FileSystem& fs) {
  if (installDirectory.empty()) return FileHandle();
  return openFile(archivePath(installDirectory), OpenMode::ReadWrite, fs);
}

std::array<uint8_t, kRecordFieldSize> encodeRecordField(const RecordField& field) {
  std::array<uint8_t, kRecordFieldSize> bytes{};
  storeInt32(bytes.data(), static_cast<int32_t>(field.dataOffset));
  storeInt32(bytes.data() + 4, field.valueA);
  storeInt32(bytes.data() + 8, field.valueB);
  return bytes;
}

RecordField decodeRecordField(const uint8_t* bytes) {
  return {static_cast<uint32_t>(loadInt32(bytes)), loadInt32(bytes + 4), loadInt32(bytes + 8)};
}

bool fieldMakesMark(ByteView nameEnd, ByteView field, ByteView trailerStart) {
  // Each side gives at most one byte less than the mark's length, so neither can contain a whole
  // mark by itself. The pieces are joined without gaps so that a mark crossing a border is found.
  const auto reach = static_cast<size_t>(kMarkReach);
  uint8_t bytes[2 * kMarkReach + kRecordFieldSize];
  const size_t before = std::min(nameEnd.size, reach);
  const size_t after = std::min(trailerStart.size, reach);
  const size_t middle = std::min(field.size, static_cast<size_t>(kRecordFieldSize));
  // memcpy is not given an empty view's null pointer.
  if (before > 0) std::memcpy(bytes, nameEnd.data + nameEnd.size - before, before);
  if (middle > 0) std::memcpy(bytes + before, field.data, middle);
  if (after > 0) std::memcpy(bytes + before + middle, trailerStart.data, after);
  const uint8_t* end = bytes + before + middle + after;
  return findBytes(bytes, end, kJournalMark) != end;
}

std::string_view recordName(const uint8_t* record) {
  const auto* name = reinterpret_cast<const char*>(record);
  // A name that fills all 260 bytes has no zero. The view points into the record, so one taken
  // from RecordScan lasts only until its next call.
  const void* zero = std::memchr(name, 0, kNameSize);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - name)
                             : static_cast<size_t>(kNameSize);
  return std::string_view(name, length);
}

RecordScan::RecordScan(FileHandle& archive, int32_t stated, int64_t length)
    : archive_(archive), count_(recordsInside(stated, length)), length_(length) {}

const uint8_t* RecordScan::next() {
  if (failed_ || current_ + 1 >= count_) return nullptr;
  ++current_;
  // The empty block covers the first call, where current_ and blockFirst_ are both 0.
  if (current_ == blockFirst_ + kRecordsPerRead || block_.empty()) {
    blockFirst_ = current_;
    const int64_t batch = std::min(kRecordsPerRead, count_ - blockFirst_);
    const int64_t begin = recordOffset(blockFirst_);
    // The last record's trailer may run past the archive's length.
    const int64_t end = std::min(recordOffset(blockFirst_ + batch), length_);
    archive_.seekTo(begin);
    // Into the same buffer each time: no allocation, nor zeroing, a batch.
    block_.resize(static_cast<size_t>(end - begin));
    const size_t got = archive_.readInto(block_.data(), block_.size());
    if (archive_.readFailed()) {
      failed_ = true;
      return nullptr;
    }
    block_.resize(got);
  }
  const int64_t at = kRecordSize * (current_ - blockFirst_);
  // The file may have shrunk since its length was taken; what is gone is not read.
  if (at + kRecordHead > static_cast<int64_t>(block_.size())) {
    // Lowering the count makes every later call return null as well.
    count_ = current_;
    return nullptr;
  }
  held_ = std::min(kRecordLook, static_cast<int64_t>(block_.size()) - at);
  return block_.data() + at;
}

}  // namespace vardelm
