// Where vpatch backup puts a backup without -o, and how vpatch restore finds the backups
// of an archive without a file named: the folder 备份 beside the program, names that hold
// the time they were made.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/install/archive_restore.h"
#include "core/platform/file_system.h"

namespace vardelm::cli {

// 备份 beside the program, as a path; nullopt when the program's own path cannot be
// used (the reason printed for that command).
std::optional<PlatformPath> defaultBackupFolder(const char* command);

// "Data.qpk-20270103-144500.backup", the local time given; from the second one made in
// that second on, "Data.qpk-20270103-144500-2.backup" and so on.
std::string backupName(const std::tm& made, int number);
// The time and number a name of backupName's holds; nullopt for any other name.
struct NamedTime {
  std::string shown;  // "2027-01-03 14:45:00"
  int number = 1;
};
std::optional<NamedTime> timeInBackupName(const std::string& name);

// The folder part of a path, without its last separator ("" for a name alone); on
// Windows both \ and / separate, and the second byte of a double-byte character never
// counts.
PlatformPath parentFolder(const PlatformPath& path);
PlatformPath joinPath(const PlatformPath& folder, const std::string& name);

// Makes the folder and those above it that are missing. False (the reason in
// *failure) when one cannot be made.
bool ensureFolders(const PlatformPath& folder, FileSystem& fs, FileFailure* failure);

// A backup of the archive as it stands, found in a folder by the restore's checks but
// the data's hash (which the restore of the one chosen makes).
struct FoundBackup {
  PlatformPath path;
  std::string shown;  // its time: from its name when vpatch named it, else the file's
  int number = 1;
  RestoreAdmission admission;
};

// The backups of installDirectory's archive among the files in folder, newest first;
// skip, when given, is left out (the file itself, through any other spelling).
std::vector<FoundBackup> backupsIn(const PlatformPath& folder, const PlatformPath& installDirectory,
                                   const PlatformPath& skip = PlatformPath());

}  // namespace vardelm::cli
