// The install's admission, condition by condition, as vpatch.exe meets it under Wine:
// what `inspect --dir` predicts (the exit code and the words) is what `install` then
// does, and a refused install leaves the archive as it was. The full disks come from the
// small disk the test command mounts as root, a volume that states no size from its
// ramfs; a read-only file and another user's archive need the unprivileged run. Where a
// condition is not at hand its case is noted and passed over. A read-only medium is
// the native test's (Wine has no such volume to offer).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/format/archive_format.h"
#include "tests/cli/run_vpatch.h"
#include "tests/reliability/admission_table.h"
#include "tests/support/small_disk.h"

namespace vardelm::test {

std::string terminalText(const char* cp936) { return cp936; }

namespace {

struct WinSite : Site {
  std::unique_ptr<SmallDisk> disk;
  std::string removeAfter;  // a folder made on a shared volume, or holding a read-only file

  ~WinSite() override {
    if (removeAfter.empty()) return;
    SetFileAttributesA(archivePath(removeAfter).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    std::filesystem::remove_all(textPath(removeAfter), ignored);
  }
  // The game folder on the small disk, its free space then cut to `left` bytes.
  std::string onSmallDisk(uint64_t left) {
    disk = std::make_unique<SmallDisk>();
    if (!disk->ready()) return disk->why();
    game = disk->path();
    writeGame(tableArchive(), tablePatch(kTablePayload, 100));
    return disk->fillLeaving(left) ? "" : "the small disk could not be filled";
  }
};

std::vector<TableCase<WinSite>> cases() {
  std::vector<TableCase<WinSite>> table = portableCasesFor<WinSite>();
  const std::vector<TableCase<WinSite>> own = {
      {{"too little space", 5, false}, [](WinSite& s) { return s.onSmallDisk(32 * 1024); }},
      // The journal needs some 11 KB after the payload.
      {{"the payload fits but its journal does not", 5, false},
       [](WinSite& s) { return s.onSmallDisk(kTablePayload + 4096); }},
      {{"a volume that states no size: an unknown free figure", 0, true},
       [](WinSite& s) {
         const char* sizeless = std::getenv("VARDELM_SIZELESS_DISK");
         if (sizeless == nullptr || *sizeless == '\0')
           return std::string("needs the ramfs the test command mounts as root");
         s.game = std::string(sizeless) + "\\admission-" + std::to_string(GetCurrentProcessId());
         s.removeAfter = s.game;
         s.writeGame(tableArchive(), tablePatch(kTablePayload, 100));
         return std::string();
       }},
      {{"a read-only file", 4, false},
       [](WinSite& s) {
         s.writeGame(tableArchive(), tablePatch(kTablePayload, 100));
         SetFileAttributesA(s.archive().c_str(), FILE_ATTRIBUTE_READONLY);
         s.removeAfter = s.game;
         HANDLE probe = CreateFileA(s.archive().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
         if (probe == INVALID_HANDLE_VALUE) return std::string();
         CloseHandle(probe);
         return std::string("the read-only attribute is not enforced here (Wine as root)");
       }},
      {{"another user's archive", 4, false},
       [](WinSite& s) {
         const char* foreign = std::getenv("VARDELM_FOREIGN_DIR");
         if (foreign == nullptr || std::getenv("VARDELM_UNPRIVILEGED") == nullptr)
           return std::string("needs an archive owned by another user, and a user who is not root");
         s.game = foreign;
         writeFile(s.patch, tablePatch(kTablePayload, 100));
         return std::string();
       }},
  };
  table.insert(table.end(), own.begin(), own.end());
  return table;
}

TEST(AdmissionTable, TheDryRunSaysWhatTheInstallThenDoes) {
  runTable<WinSite>(cases(), [](WinSite&, const std::vector<std::string>& args) {
    const VpatchRun r = runVpatch(args);
    return Output{r.exitCode, r.out, r.err};
  });
}

}  // namespace
}  // namespace vardelm::test
