// The install's admission, condition by condition, as vpatch.exe meets it under Wine:
// what `inspect --dir` predicts (the exit code and the words) is what `install` then
// does, and a refused install leaves the archive as it was. The full disks come from the
// small disk the test command mounts as root, a volume that states no size from its
// ramfs; a read-only file and another user's archive need the unprivileged run. Where a
// condition is not at hand its case is noted and passed over. A read-only medium is
// the native test's (Wine has no such volume to offer).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/archive_format.h"
#include "core/file_handle.h"
#include "core/install_lock.h"
#include "tests/cli/run_vpatch.h"
#include "tests/reliability/admission_table.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"
#include "tests/support/small_disk.h"

namespace vardelm::test {

std::string terminalText(const char* cp936) { return cp936; }

namespace {

constexpr int32_t kPayload = 64 * 1024;
constexpr int64_t k4GiB = int64_t{1} << 32;

// One case's game folder and what holds it in its condition while vpatch.exe runs.
struct Site {
  TempDir dir;
  std::string game = dir.file("game");
  std::string patch = dir.file("case.patch");
  std::unique_ptr<SmallDisk> disk;
  std::string removeAfter;  // a folder made on a shared volume
  FileHandle holder;
  std::unique_ptr<InstallLock> lock;

  ~Site() {
    if (!removeAfter.empty()) {
      SetFileAttributesA(archivePath(removeAfter).c_str(), FILE_ATTRIBUTE_NORMAL);
      std::error_code ignored;
      std::filesystem::remove_all(textPath(removeAfter), ignored);
    }
  }
  std::string archive() const { return archivePath(game); }
  void writeGame(const Bytes& archive, const Bytes& patch) {
    CreateDirectoryA(game.c_str(), nullptr);
    writeFile(this->archive(), archive);
    writeFile(this->patch, patch);
  }
  // The game folder on the small disk, its free space then cut to `left` bytes.
  std::string onSmallDisk(uint64_t left) {
    disk = std::make_unique<SmallDisk>();
    if (!disk->ready()) return disk->why();
    game = disk->path();
    writeGame(tableArchive(), tablePatch(kPayload, 100));
    return disk->fillLeaving(left) ? "" : "the small disk could not be filled";
  }
  void writeSparseGame(int64_t length, const Bytes& patch) {
    writeGame(tableArchive(), patch);
    std::filesystem::resize_file(textPath(archive()), static_cast<std::uintmax_t>(length));
  }
};

struct TableCase {
  Condition condition;
  std::function<std::string(Site&)> prepare;  // "" when the condition holds here
};

const std::vector<TableCase>& cases() {
  static const std::vector<TableCase> table = {
      {{"all fine", 0, true},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         return std::string();
       }},
      {{"no archive", 4, false},
       [](Site& s) {
         CreateDirectoryA(s.game.c_str(), nullptr);
         writeFile(s.patch, tablePatch(kPayload, 100));
         return std::string();
       }},
      {{"another install holds the lock", 7, false},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         s.holder = openFile(s.archive());
         s.lock = std::make_unique<InstallLock>(s.holder);
         return s.lock->acquire() == LockResult::Taken ? "" : "the lock could not be taken";
       }},
      {{"too little space", 5, false}, [](Site& s) { return s.onSmallDisk(32 * 1024); }},
      // The journal needs some 11 KB after the payload.
      {{"the payload fits but its journal does not", 5, false},
       [](Site& s) { return s.onSmallDisk(kPayload + 4096); }},
      {{"a volume that states no size: an unknown free figure", 0, true},
       [](Site& s) {
         const char* sizeless = std::getenv("VARDELM_SIZELESS_DISK");
         if (sizeless == nullptr || *sizeless == '\0')
           return std::string("needs the ramfs the test command mounts as root");
         s.game = std::string(sizeless) + "\\admission-" + std::to_string(GetCurrentProcessId());
         s.removeAfter = s.game;
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         return std::string();
       }},
      {{"too large: the payload would pass 4 GiB", 5, false},
       [](Site& s) {
         s.writeSparseGame(k4GiB - 8, tablePatch(16, 8));
         return std::string();
       }},
      {{"an entry at L + offset = 2^32: an empty last member", 5, false},
       [](Site& s) {
         s.writeSparseGame(k4GiB - 16, tablePatch(16, 16));
         return std::string();
       }},
      {{"a read-only file", 4, false},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         SetFileAttributesA(s.archive().c_str(), FILE_ATTRIBUTE_READONLY);
         s.removeAfter = s.game;
         HANDLE probe = CreateFileA(s.archive().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
         if (probe == INVALID_HANDLE_VALUE) return std::string();
         CloseHandle(probe);
         return std::string("the read-only attribute is not enforced here (Wine as root)");
       }},
      {{"another user's archive", 4, false},
       [](Site& s) {
         const char* foreign = std::getenv("VARDELM_FOREIGN_DIR");
         if (foreign == nullptr || std::getenv("VARDELM_UNPRIVILEGED") == nullptr)
           return std::string("needs an archive owned by another user, and a user who is not root");
         s.game = foreign;
         writeFile(s.patch, tablePatch(kPayload, 100));
         return std::string();
       }},
      {{"a pending journal, completed first", 0, true},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         if (interruptInstall(s.game, s.patch).status != InstallStatus::RecordWriteFailed)
           return std::string("the install could not be interrupted");
         writeFile(s.patch, tablePatch(100, 50));
         return std::string();
       }},
      {{"a payload ending in a journal", 3, false},
       [](Site& s) {
         s.writeGame(tableArchive(), journalEndingPatch(tableArchive()));
         return std::string();
       }},
  };
  return table;
}

TEST(AdmissionTable, TheDryRunSaysWhatTheInstallThenDoes) {
  int run = 0;
  for (const TableCase& c : cases()) {
    SCOPED_TRACE(c.condition.what);
    Site site;
    if (const std::string why = c.prepare(site); !why.empty()) {
      std::printf("[note] %s: %s\n", c.condition.what, why.c_str());
      continue;
    }
    ++run;
    checkCondition(c.condition, site.game, site.patch, [](const std::vector<std::string>& args) {
      const VpatchRun r = runVpatch(args);
      return Output{r.exitCode, r.out, r.err};
    });
  }
  std::printf("[figures] admission table: %d of %zu conditions run here\n", run, cases().size());
}

}  // namespace
}  // namespace vardelm::test
