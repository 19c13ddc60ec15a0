// The install's admission, condition by condition, as the real vpatch meets it: what
// `inspect --dir` predicts (the exit code and the words) is what `install` then does,
// and a refused install leaves the archive as it was. Mounts (a small tmpfs, a read-only
// one, a ramfs that states no size) and another user need root; without it those cases
// are noted and passed over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/archive_format.h"
#include "core/cp936.h"
#include "core/file_handle.h"
#include "core/install_lock.h"
#include "tests/reliability/admission_table.h"
#include "tests/reliability/vpatch_child_posix.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {

std::string terminalText(const char* cp936) { return cp936ToUtf8(cp936).value_or(""); }

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPayload = 64 * 1024;
constexpr int64_t k4GiB = int64_t{1} << 32;

// One case's game folder and what holds it in its condition while vpatch runs.
struct Site {
  TempDir scratch;  // vpatch's captured output
  TempDir dir;
  std::string game = dir.file("game");
  std::string patch = dir.file("case.patch");
  std::function<void()> inChild = [] {};
  std::unique_ptr<Tmpfs> disk;
  FileHandle holder;
  std::unique_ptr<InstallLock> lock;

  std::string archive() const { return archivePath(game); }
  // The game folder as a mount of its own; "" or why it cannot be had.
  std::string mount(const char* options, const char* type = "tmpfs") {
    disk = std::make_unique<Tmpfs>(game, options, type);
    return disk->mounted() ? "" : disk->why();
  }
  void writeGame(const Bytes& archive, const Bytes& patch) {
    fs::create_directories(game);
    writeFile(this->archive(), archive);
    writeFile(this->patch, patch);
  }
  // An archive of length bytes that costs no disk: the table's records, then a hole.
  void writeSparseGame(int64_t length, const Bytes& patch) {
    writeGame(tableArchive(), patch);
    fs::resize_file(archive(), static_cast<std::uintmax_t>(length));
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
         fs::create_directories(s.game);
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
      {{"too little space", 5, false},
       [](Site& s) {
         // One page for the archive, less than the payload beside it.
         if (std::string why = s.mount("size=32k"); !why.empty()) return why;
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         return std::string();
       }},
      {{"the payload fits but its journal does not", 5, false},
       [](Site& s) {
         // The archive's page, the payload and one page more: the journal needs three.
         if (std::string why = s.mount("size=72k"); !why.empty()) return why;
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         return std::string();
       }},
      {{"a volume that states no size: an unknown free figure", 0, true},
       [](Site& s) {
         if (std::string why = s.mount("mode=0755", "ramfs"); !why.empty()) return why;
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
         // L + M is 2^32 exactly; b's data, empty, would start at 2^32, stored as 0.
         s.writeSparseGame(k4GiB - 16, tablePatch(16, 16));
         return std::string();
       }},
      {{"a read-only medium", 4, false},
       [](Site& s) {
         if (std::string why = s.mount("size=1m"); !why.empty()) return why;
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         if (::mount(nullptr, s.game.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
           return std::string("could not remount read-only");
         return std::string();
       }},
      {{"another user's archive", 4, false},
       [](Site& s) {
         if (::geteuid() != 0) return std::string("needs root, to run vpatch as another user");
         s.writeGame(tableArchive(), tablePatch(kPayload, 100));
         for (const std::string& p : {s.dir.text(), s.game}) ::chmod(p.c_str(), 0755);
         ::chmod(s.archive().c_str(), 0644);
         ::chmod(s.patch.c_str(), 0644);
         s.inChild = [] {
           if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
         };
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
    checkCondition(c.condition, site.game, site.patch,
                   [&site](const std::vector<std::string>& args) {
                     const Exit exit = runVpatch(args, site.scratch, site.inChild);
                     return Output{exit.code, exit.out, exit.err};
                   });
  }
  std::printf("[figures] admission table: %d of %zu conditions run here\n", run, cases().size());
}

}  // namespace
}  // namespace vardelm::test
