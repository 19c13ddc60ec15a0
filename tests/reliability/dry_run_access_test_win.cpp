// The dry run's try of the install's own open, against archives that Windows will not
// let an install open: what it foresees is what applyPatch then meets, and the try
// itself changes nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/install/apply_patch.h"
#include "core/install/install_admission.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

// A handle this process keeps on the archive while the case runs, as another program
// would: Windows checks sharing per handle, in one process as across two.
struct Held {
  DWORD access;
  DWORD share;
};

struct AccessCase {
  const char* what;
  Held held;  // access 0: nothing holds the archive
  bool readOnlyAttribute;
  ArchiveAccess foreseen;
};

TEST(DryRunAccess, ForeseesWhatTheInstallsOpenMeets) {
  const AccessCase cases[] = {
      {"free", {0, 0}, false, ArchiveAccess::Installable},
      // A running game reads its data and shares it for reading only.
      {"held by a reader sharing reading only",
       {GENERIC_READ, FILE_SHARE_READ},
       false,
       ArchiveAccess::ReadOnly},
      {"held without sharing", {GENERIC_READ | GENERIC_WRITE, 0}, false, ArchiveAccess::NotOpened},
      {"marked read-only", {0, 0}, true, ArchiveAccess::ReadOnly},
  };
  const Bytes archive = archiveBytes({{"a", 1, 2, 3}});
  const PatchPackage package{spanOf(toBytes("P")), {{"a", 0, 7, 8}}};
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    const std::string path = game.file("Data.qpk");
    writeFile(path, archive);
    if (c.readOnlyAttribute) {
      ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
      HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        // Wine run as root ignores the attribute; ctest runs this binary unprivileged.
        CloseHandle(probe);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::printf("[note] the read-only attribute is not enforced here: case skipped\n");
        continue;
      }
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held.access != 0) {
      held = CreateFileA(path.c_str(), c.held.access, c.held.share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(archiveAccess(game.text()), c.foreseen);
    const InstallResult result = applyPatch(game.text(), package, nullptr);
    EXPECT_EQ(result.archiveOpened, c.foreseen == ArchiveAccess::Installable);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (c.foreseen != ArchiveAccess::Installable) {
      EXPECT_EQ(readFile(path), archive);
    }
  }
}

// As under Program Files: the player may read the archive but not write it. The test
// command makes such a folder when it runs as root.
TEST(DryRunAccess, AnotherUsersArchiveIsForeseenAsReadOnly) {
  const char* foreign = std::getenv("VARDELM_FOREIGN_DIR");
  if (foreign == nullptr || std::getenv("VARDELM_UNPRIVILEGED") == nullptr)
    GTEST_SKIP() << "needs an archive owned by another user, and a user who is not root";
  EXPECT_EQ(archiveAccess(foreign), ArchiveAccess::ReadOnly);
}

TEST(DryRunAccess, NoArchiveOrNoFolderIsNotOpened) {
  TempDir game;
  EXPECT_EQ(archiveAccess(game.text()), ArchiveAccess::NotOpened);
  EXPECT_EQ(archiveAccess(game.file("no such folder")), ArchiveAccess::NotOpened);
  EXPECT_EQ(archiveAccess(""), ArchiveAccess::NotOpened);
}

}  // namespace
}  // namespace vardelm::test
