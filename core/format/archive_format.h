// The game's archive Data.qpk: its layout (docs/FORMATS.md, "The archive") and the
// decoding of its index records.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/format/journal_layout.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm {

inline constexpr int64_t kEntryCountOffset = 50;
inline constexpr int64_t kIndexOffset = 54;
inline constexpr int64_t kRecordSize = 304;
inline constexpr int64_t kNameSize = 260;
inline constexpr int64_t kRecordFieldSize = 12;  // data offset, value A, value B
// The part of a record the installer reads: the name and the field.
inline constexpr int64_t kRecordHead = kNameSize + kRecordFieldSize;
// How far past a field a mark it takes part in can reach, on either side.
inline constexpr int64_t kMarkReach = static_cast<int64_t>(kJournalMark.size()) - 1;
// What RecordScan gives of a record: its head and its trailer's first kMarkReach bytes.
inline constexpr int64_t kRecordLook = kRecordHead + kMarkReach;
inline constexpr char kArchiveFileName[] = "Data.qpk";

// A record's 12-byte field, decoded: the data offset, read as unsigned (the offsets
// address archives up to 4 GiB), and values A and B, signed; each little-endian.
struct RecordField {
  uint32_t dataOffset = 0;
  int32_t valueA = 0;
  int32_t valueB = 0;
};

// The field's bytes as the archive stores them.
std::array<uint8_t, kRecordFieldSize> encodeRecordField(const RecordField& field);
// The field from its kRecordFieldSize bytes (a record's, from byte kNameSize on).
RecordField decodeRecordField(const uint8_t* bytes);

// Whether a new field spells the journal's mark with the record's bytes around it: the
// name's last bytes, the field, the trailer's first bytes where the archive holds them
// (those past its end are the payload's, which the copy judges). Only kMarkReach bytes
// of each side count. The one check of a field for the install and the restore.
bool fieldMakesMark(ByteView nameEnd, ByteView field, ByteView trailerStart);

// The install directory, the platform's separator, then "Data.qpk".
PlatformPath archivePath(const PlatformPath& installDirectory);

// Data.qpk in installDirectory opened as the install opens it: for reading and writing,
// shared with other programs for both. The null handle when that fails, and for an
// empty directory, which names no folder (its path would be the root of the current
// drive).
FileHandle openArchiveForInstall(const PlatformPath& installDirectory,
                                 FileSystem& fs = platformFileSystem());

inline int64_t recordOffset(int64_t k) { return kIndexOffset + kRecordSize * k; }

// A record's name: its first 260 bytes up to the first zero byte.
std::string_view recordName(const uint8_t* record);

// The records that lie wholly (name and field) inside the archive, in index order, read
// in large blocks: one sequential pass, not one read a record.
class RecordScan {
 public:
  // stated is E as the archive states it; length the archive's length in bytes.
  RecordScan(FileHandle& archive, int32_t stated, int64_t length);
  // The next record's bytes (valid until the next call), or null at the end: its head,
  // then its trailer's first bytes up to kRecordLook where the archive holds them.
  // Records gone since the length was taken are not read.
  const uint8_t* next();
  // The index of the record next() returned last.
  int32_t index() const { return static_cast<int32_t>(current_); }
  // How many of its bytes next() gave: kRecordHead to kRecordLook.
  int64_t held() const { return held_; }
  // True when a read failed: the scan then ended early.
  bool failed() const { return failed_; }

 private:
  FileHandle& archive_;
  int64_t count_;
  int64_t length_;
  int64_t blockFirst_ = 0;  // the index of the block's first record
  int64_t current_ = -1;
  int64_t held_ = 0;
  Bytes block_;
  bool failed_ = false;
};

}  // namespace vardelm
