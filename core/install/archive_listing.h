// Reading the archive's index as it stands, for listing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm {

struct ArchiveIndexEntry {
  Text name;
  uint32_t dataOffset;  // unsigned: the offsets address archives up to 4 GiB
  int32_t valueA;
  int32_t valueB;
};

struct ArchiveIndex {
  int32_t entryCount = 0;                      // E as the archive states it
  std::vector<ArchiveIndexEntry> records;      // those wholly inside the archive
  bool interruptedInstall = false;             // a journal of an install cut short ends the file
  bool damagedJournal = false;                 // a damaged one does: records may be half rewritten
  LockProbe installLock = LockProbe::Unknown;  // Held: an install is writing it now
  bool restoreRunning = false;                 // that writer is a restore
};

// installDirectory's Data.qpk, opened read-only; nullopt when it does not open or a
// read fails, with the file call's reason in *failure when one is given.
std::optional<ArchiveIndex> readArchiveIndex(const PlatformPath& installDirectory,
                                             FileSystem& fs = platformFileSystem(),
                                             FileFailure* failure = nullptr);

}  // namespace vardelm
