// The install's admission, condition by condition, as the real vpatch meets it: what
// `inspect --dir` predicts (the exit code and the words) is what `install` then does,
// and a refused install leaves the archive as it was. Mounts (a small tmpfs, a read-only
// one, a ramfs that states no size) and another user need root; without it those cases
// are noted and passed over.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "core/text/cp936.h"
#include "tests/reliability/admission_table.h"
#include "tests/reliability/vpatch_child_posix.h"

namespace vardelm::test {

std::string terminalText(const char* cp936) { return cp936ToUtf8(cp936).value_or(""); }

namespace {

struct PosixSite : Site {
  TempDir scratch;  // vpatch's captured output
  std::function<void()> inChild = [] {};
  std::unique_ptr<Tmpfs> disk;

  // The game folder as a mount of its own; "" or why it cannot be had.
  std::string mount(const char* options, const char* type = "tmpfs") {
    disk = std::make_unique<Tmpfs>(game, options, type);
    return disk->mounted() ? "" : disk->why();
  }
  // The game folder on a mount of its own, with the table's archive and patch.
  std::string mountedGame(const char* options, const char* type = "tmpfs") {
    if (std::string why = mount(options, type); !why.empty()) return why;
    writeGame(tableArchive(), tablePatch(kTablePayload, 100));
    return "";
  }
};

std::vector<TableCase<PosixSite>> cases() {
  std::vector<TableCase<PosixSite>> table = portableCasesFor<PosixSite>();
  const std::vector<TableCase<PosixSite>> own = {
      // One page for the archive, less than the payload beside it.
      {{"too little space", 5, false}, [](PosixSite& s) { return s.mountedGame("size=32k"); }},
      // The archive's page, the payload and one page more: the journal needs three.
      {{"the payload fits but its journal does not", 5, false},
       [](PosixSite& s) { return s.mountedGame("size=72k"); }},
      {{"a volume that states no size: an unknown free figure", 0, true},
       [](PosixSite& s) { return s.mountedGame("mode=0755", "ramfs"); }},
      {{"a read-only medium", 4, false},
       [](PosixSite& s) {
         if (std::string why = s.mountedGame("size=1m"); !why.empty()) return why;
         if (::mount(nullptr, s.game.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
           return std::string("could not remount read-only");
         return std::string();
       }},
      {{"another user's archive", 4, false},
       [](PosixSite& s) {
         if (::geteuid() != 0) return std::string("needs root, to run vpatch as another user");
         s.writeGame(tableArchive(), tablePatch(kTablePayload, 100));
         for (const std::string& p : {s.dir.text(), s.game}) ::chmod(p.c_str(), 0755);
         ::chmod(s.archive().c_str(), 0644);
         ::chmod(s.patch.c_str(), 0644);
         s.inChild = [] {
           if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
         };
         return std::string();
       }},
  };
  table.insert(table.end(), own.begin(), own.end());
  return table;
}

TEST(AdmissionTable, TheDryRunSaysWhatTheInstallThenDoes) {
  runTable<PosixSite>(cases(), [](PosixSite& site, const std::vector<std::string>& args) {
    const Exit exit = runVpatch(args, site.scratch, site.inChild);
    return Output{exit.code, exit.out, exit.err};
  });
}

}  // namespace
}  // namespace vardelm::test
