// The game's archive Data.qpk and its index, and installing a patch into it.
//
// Layout: a 50-byte header the game owns, the record count E (int32 at offset 50),
// then E records of 304 bytes from offset 54: a 260-byte name (ends at its first zero
// byte), the data offset, value A, value B (int32 each), and a 32-byte trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/file_io.h"
#include "core/patch_file.h"

namespace vardelm {

class FileHandle;

inline constexpr int64_t kEntryCountOffset = 50;
inline constexpr int64_t kIndexOffset = 54;
inline constexpr int64_t kRecordSize = 304;
inline constexpr int64_t kNameSize = 260;
inline constexpr int64_t kRecordFieldSize = 12;  // data offset, value A, value B
inline constexpr char kArchiveFileName[] = "Data.qpk";

struct ArchiveIndexEntry {
  Text name;
  int32_t dataOffset;
  int32_t valueA;
  int32_t valueB;
};

enum class InstallStatus {
  Completed,           // every matched record rewritten (possibly fewer than N matched)
  ArchiveNotOpened,    // the archive is untouched
  ArchiveUnreadable,   // reading the index failed; the archive is untouched
  ArchiveTooLarge,     // its length is unknown or the payload would pass 4 GiB; untouched
  PayloadWriteFailed,  // the append failed and the archive was cut back to its length
  RecordWriteFailed,   // stopped at a record; every record points at data that exists
};

struct InstallResult {
  bool archiveOpened = false;
  int32_t installedCount = 0;  // records rewritten, never more than expectedCount
  int32_t expectedCount = 0;   // N, the manifest's entry count
  InstallStatus status = InstallStatus::ArchiveNotOpened;
};

// Called once per rewritten record, before it is written, with 0..100.
using ProgressCallback = std::function<void(int percent)>;

// The install directory text, the platform's separator, then "Data.qpk".
Text archivePath(const Text& installDirectory);

// Scans the index without writing, appends the payload at the archive's old length
// and makes it durable, and only then rewrites the matched records in index order.
// A record matches the first manifest entry of the same name; the scan stops once N
// records matched, or at the first record not wholly inside the archive.
InstallResult applyPatch(const Text& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs = platformFileSystem());

// What an install would rewrite, for a dry run. Records counted from 0, entries too.
struct RecordRewrite {
  int32_t record;
  int32_t entry;
};
struct InstallPlan {
  int64_t archiveLength = -1;
  int32_t entryCount = 0;  // E as the archive states it
  std::vector<RecordRewrite> rewrites;
  std::vector<Bytes> originalFields;  // each rewritten record's 12 bytes before the install
  bool readFailed = false;
};
InstallPlan planInstall(FileHandle& archive, const std::vector<PatchEntry>& entries);

// Whether an install of payloadSize bytes by this plan may go ahead (Completed) or is
// refused before anything is written (ArchiveUnreadable, ArchiveTooLarge).
InstallStatus admissionOf(const InstallPlan& plan, int64_t payloadSize);

// Every record that lies wholly inside the archive, for listing. Opens it read-only.
struct ArchiveIndex {
  int32_t entryCount = 0;
  std::vector<ArchiveIndexEntry> records;
};
std::optional<ArchiveIndex> readArchiveIndex(const Text& installDirectory,
                                             FileSystem& fs = platformFileSystem());

// done / total as a whole percentage, truncated: the division comes first.
int progressPercent(int32_t done, int32_t total);

}  // namespace vardelm
