/*
 * Decides where backups go, names them by the time they were made and finds them again. backupName
 * and timeInBackupName are two halves of one format and have to change together. backupsIn lists a
 * folder, tries a dry-run restore with each candidate, keeps the ones that would restore this
 * archive and sorts them newest first. The path helpers under it respect code page 936 and Windows
 * separators, and ensureFolders climbs with parentFolder until it meets a folder it can make.
 */
#include "cli/backup_folder.h"

#include <algorithm>
#include <cstdio>

#include "cli/output.h"
#include "cli/terminal.h"
#include "core/install/install_outcome.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"

namespace vardelm::cli {

namespace {

// The folder's name: a text, so that it is the same characters on both systems.
constexpr char kBackupFolderName[] = "备份";
// Arrays rather than pointers, because timeInBackupName takes their lengths with sizeof, less one
// for the terminating zero.
constexpr char kNameStart[] = "Data.qpk-";
constexpr char kNameEnd[] = ".backup";

bool isSeparator(char c) {
  return c == kPathSeparator || (kPlatformPathStyle == PathStyle::Windows && c == '/');
}

// The length test comes first, so a range past the end gives false and is never read.
bool allDigits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Has to keep the same layout as the text timeInBackupName builds, because backupsIn sorts the two
// kinds together as strings.
std::string shownTime(const std::tm& t) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

std::optional<PlatformPath> defaultBackupFolder(const char* command) {
  const auto folder = directoryAsPath(kBackupFolderName);
  if (programDirectory().empty() || !folder) {
    printErr(forTerminal(texts::kProgramPathUnusable) + "\n");
    printError(command,
               "vpatch's own path is too long or cannot be written in code page 936, so the "
               "backup folder beside it cannot be reached; name the backup file");
    return std::nullopt;
  }
  return joinPath(programDirectory(), *folder);
}

std::string backupName(const std::tm& made, int number) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", made.tm_year + 1900,
                made.tm_mon + 1, made.tm_mday, made.tm_hour, made.tm_min, made.tm_sec);
  std::string name = std::string(kNameStart) + stamp;
  // The first backup of a second carries no number, which is why NamedTime starts at 1.
  if (number > 1) name += "-" + std::to_string(number);
  return name + kNameEnd;
}

std::optional<NamedTime> timeInBackupName(const std::string& name) {
  // For "Data.qpk-20270103-144500-2.backup" start is 9 and end is 7. The stamp takes 15
  // characters, so after is 24, numberEnd is 26, and the two characters between them are "-2".
  const size_t start = sizeof kNameStart - 1, end = sizeof kNameEnd - 1;
  if (name.size() < start + 15 + end || name.compare(0, start, kNameStart) != 0 ||
      name.compare(name.size() - end, end, kNameEnd) != 0 || !allDigits(name, start, 8) ||
      name[start + 8] != '-' || !allDigits(name, start + 9, 6))
    return std::nullopt;
  NamedTime t;
  const size_t after = start + 15, numberEnd = name.size() - end;
  if (after != numberEnd) {
    // The suffix is a dash and one to four digits without a leading zero, so stoi below can
    // neither fail nor overflow.
    if (name[after] != '-' || numberEnd - after < 2 || numberEnd - after > 5 ||
        !allDigits(name, after + 1, numberEnd - after - 1) || name[after + 1] == '0')
      return std::nullopt;
    t.number = std::stoi(name.substr(after + 1, numberEnd - after - 1));
  }
  const std::string d = name.substr(start, 15);
  t.shown = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(9, 2) +
            ":" + d.substr(11, 2) + ":" + d.substr(13, 2);
  return t;
}

PlatformPath parentFolder(const PlatformPath& path) {
  size_t last = PlatformPath::npos;
  // Walks from the front because a byte's role as first or second half of a character cannot be
  // told reliably from the end.
  for (size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (kPathIsCp936 && b >= 0x81 && b <= 0xFE && i + 1 < path.size()) {
      ++i;  // a double-byte character: its second byte may be 0x5C, no separator
      continue;
    }
    if (isSeparator(path[i])) last = i;
  }
  if (last == PlatformPath::npos) return PlatformPath();
  // The root keeps its separator ("/", "D:\"): without it, "D:" is that drive's current
  // folder.
  const bool root =
      last == 0 || (kPlatformPathStyle == PathStyle::Windows && last == 2 && path[1] == ':');
  // "D:\a\b" gives "D:\a", and "D:\a" gives "D:\". The parent of a root is the root itself, which
  // ensureFolders uses to stop.
  return path.substr(0, root ? last + 1 : last);
}

PlatformPath joinPath(const PlatformPath& folder, const std::string& name) {
  if (folder.empty()) return name;
  return isSeparator(folder.back()) ? folder + name : folder + kPathSeparator + name;
}

// Tries the folder itself first and climbs only when the failure is NotFound; any other reason
// would not be cured by making parents. Once those exist it tries again. *failure may hold an
// earlier failure even when the result is true, so read it only after false.
bool ensureFolders(const PlatformPath& folder, FileSystem& fs, FileFailure* failure) {
  if (folder.empty() || fs.ensureFolder(folder)) return true;
  *failure = fs.lastFailure();
  const PlatformPath above = parentFolder(folder);
  if (failure->kind != FailureKind::NotFound || above.empty() || above == folder) return false;
  if (!ensureFolders(above, fs, failure)) return false;
  if (fs.ensureFolder(folder)) return true;
  *failure = fs.lastFailure();
  return false;
}

std::vector<FoundBackup> backupsIn(const PlatformPath& folder, const PlatformPath& installDirectory,
                                   const PlatformPath& skip) {
  FileSystem& fs = platformFileSystem();
  std::vector<FoundBackup> found;
  std::vector<FolderEntry> entries;
  // parentFolder gives an empty path for a bare file name, which here means the current folder. A
  // folder that cannot be listed yields an empty result, not an error.
  if (!fs.filesIn(folder.empty() ? PlatformPath(".") : folder, &entries)) return found;
  FileIdentity skipped, each;
  // If skip cannot be identified, nothing is left out.
  const bool skipping = !skip.empty() && fs.identify(skip, &skipped);
  for (const FolderEntry& e : entries) {
    const PlatformPath path = joinPath(folder, e.name);
    if (skipping && fs.identify(path, &each) && sameFile(each, skipped)) continue;
    DryRestore run = dryRunRestore(installDirectory, path, fs, false);
    // Files that are no backup of this archive are passed over here without a message.
    if (run.admission.result.status != InstallStatus::Restored) continue;
    FoundBackup b;
    b.path = path;
    if (const auto named = timeInBackupName(e.name)) {
      b.shown = named->shown;
      b.number = named->number;
    } else {
      const auto seconds = static_cast<std::time_t>(e.modified);
      const std::tm* local = std::localtime(&seconds);
      // An empty time sorts behind every real one in the descending order below.
      b.shown = local ? shownTime(*local) : "";
    }
    b.admission = std::move(run.admission);
    found.push_back(std::move(b));
  }
  // Zero-padded fields make text order equal time order. The number is compared as an integer, so
  // 10 ranks above 9, and the path settles what is left.
  std::sort(found.begin(), found.end(), [](const FoundBackup& a, const FoundBackup& b) {
    return a.shown != b.shown     ? a.shown > b.shown
           : a.number != b.number ? a.number > b.number
                                  : a.path > b.path;
  });
  return found;
}

}  // namespace vardelm::cli
