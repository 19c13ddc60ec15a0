// The layout of a backup of Data.qpk (vpatch backup, vpatch restore): the archive's bytes
// every install may rewrite, its length L and the checksums that tell whether the rest is
// still the archive that was backed up. Byte by byte, and why that undoes any number of
// installs: docs/FORMATS.md, "The backup".
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/format/archive_format.h"
#include "core/text/bytes.h"

namespace vardelm {

// Not the journal's mark (kJournalMark), so no backup reads as a journal.
inline constexpr std::string_view kBackupMagic = "QPKBACK\x01";
inline constexpr uint32_t kBackupVersion = 1;
inline constexpr int64_t kBackupHeaderSize = 32;
inline constexpr int64_t kBackupTrailerSize = 32;  // the two checksums

// The archive's first bytes that hold everything an install may rewrite: the header and
// E records (54 + 304 x E), the header alone where E is 0 or less. Never more than L: an
// archive shorter than its index is not backed up, and a backup that says so is refused.
inline int64_t savedLength(int32_t entryCount) {
  return entryCount <= 0 ? kIndexOffset : recordOffset(entryCount);
}

// The first of `count` whole records at `records` (the first of them record `first`)
// whose data offset lies past L, or -1. Restored, such a record would point at data not
// on the disk. An empty member that ends the archive points exactly at L: not past it.
inline int64_t firstRecordPastEnd(const uint8_t* records, int64_t count, int64_t first,
                                  int64_t archiveLength) {
  for (int64_t k = 0; k < count; ++k) {
    const auto offset = static_cast<uint32_t>(loadInt32(records + kRecordSize * k + kNameSize));
    if (static_cast<int64_t>(offset) > archiveLength) return first + k;
  }
  return -1;
}

struct BackupHeader {
  int64_t archiveLength = 0;  // L
  int64_t savedLength = 0;    // H
};

inline void storeBackupHeader(uint8_t* out, const BackupHeader& h) {
  std::memset(out, 0, static_cast<size_t>(kBackupHeaderSize));
  std::memcpy(out, kBackupMagic.data(), kBackupMagic.size());
  storeInt32(out + 8, static_cast<int32_t>(kBackupVersion));
  storeInt64(out + 16, h.archiveLength);
  storeInt64(out + 24, h.savedLength);
}

// False when the bytes are no header of this version (magic, version, zeros, lengths).
// The saved bytes' own E is checked against H once they are read.
inline bool loadBackupHeader(const uint8_t* in, BackupHeader* h) {
  if (std::memcmp(in, kBackupMagic.data(), kBackupMagic.size()) != 0 ||
      static_cast<uint32_t>(loadInt32(in + 8)) != kBackupVersion || loadInt32(in + 12) != 0)
    return false;
  h->archiveLength = loadInt64(in + 16);
  h->savedLength = loadInt64(in + 24);
  return h->archiveLength >= 0 && h->savedLength >= 0 && h->savedLength <= h->archiveLength &&
         h->savedLength <= recordOffset(INT32_MAX);
}

}  // namespace vardelm
