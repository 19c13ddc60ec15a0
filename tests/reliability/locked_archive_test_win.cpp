// Archives that Windows will not let us write: held by another process without
// sharing, marked read-only, or not there at all. Each is "archive not opened" and
// changes nothing. A read-only patch, which is only read, installs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/apply_patch.h"
#include "core/install_outcome.h"
#include "core/patch_file.h"
#include "tests/support/archive_check.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

struct Game {
  TempDir dir;
  Bytes archive = archiveBytes({{"a", 1, 2, 3}, {"b", 4, 5, 6}});
  Bytes patch = patchBytes(2, toBytes("PAYLOAD"), "a|0|7|8\r\nb|3|9|10\r\n");
  Game() {
    writeFile(dir.file("Data.qpk"), archive);
    writeFile(dir.file("New.patch"), patch);
  }
  std::string archivePath() const { return dir.file("Data.qpk"); }
};

// Installs and expects the archive-not-opened outcome with its text.
void expectNotOpened(const std::string& gameDir, const std::string& patchPath) {
  const auto package = readPatch(patchPath);
  ASSERT_TRUE(package);
  const InstallResult result = applyPatch(gameDir, *package, nullptr);
  EXPECT_FALSE(result.archiveOpened);
  EXPECT_EQ(result.status, InstallStatus::ArchiveNotOpened);
  const auto messages = outcomeMessages(result);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].title, "c错误");
  EXPECT_EQ(messages[0].text, "未能打开Data.qpk，请查看安装目录是否正确");
}

std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\') + 1) + name;
}

TEST(LockedArchive, HeldByAnotherProcessWithoutSharing) {
  Game game;
  const std::string ready = game.dir.file("held");
  std::string command = "\"" + besideThisProgram("vardelm-hold-file.exe") + "\" \"" +
                        game.archivePath() + "\" \"" + ready + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  for (int i = 0; i < 400 && GetFileAttributesA(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(50);
  ASSERT_NE(GetFileAttributesA(ready.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the holder never held the archive";
  expectNotOpened(game.dir.text(), game.dir.file("New.patch"));
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(readFile(game.archivePath()), game.archive);
}

TEST(LockedArchive, ReadOnlyAttribute) {
  Game game;
  ASSERT_TRUE(SetFileAttributesA(game.archivePath().c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine keeps the attribute as the file's Unix write permission, which root
  // ignores: there even a plain open for writing succeeds.
  HANDLE probe = CreateFileA(game.archivePath().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetFileAttributesA(game.archivePath().c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system does not enforce the read-only attribute (Wine run as root "
                    "does not; ctest runs this binary as an unprivileged user)";
  }
  expectNotOpened(game.dir.text(), game.dir.file("New.patch"));
  EXPECT_EQ(readFile(game.archivePath()), game.archive);
  SetFileAttributesA(game.archivePath().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An archive the player may read but not write, as under Program Files: the test
// command makes it, owned by root, when it runs as root.
TEST(LockedArchive, OwnedByAnotherUser) {
  const char* foreign = std::getenv("VARDELM_FOREIGN_DIR");
  if (foreign == nullptr || std::getenv("VARDELM_UNPRIVILEGED") == nullptr)
    GTEST_SKIP() << "needs an archive owned by another user, and a user who is not root";
  const std::string gameDir = foreign;
  const Bytes before = readFile(gameDir + "\\Data.qpk");
  Game game;
  expectNotOpened(gameDir, game.dir.file("New.patch"));
  EXPECT_EQ(readFile(gameDir + "\\Data.qpk"), before);
}

TEST(LockedArchive, FolderMissing) {
  Game game;
  expectNotOpened(game.dir.file("no such folder"), game.dir.file("New.patch"));
  expectNotOpened("", game.dir.file("New.patch"));
  EXPECT_EQ(readFile(game.archivePath()), game.archive);
}

TEST(LockedArchive, ReadOnlyPatchInstalls) {
  Game game;
  const std::string patch = game.dir.file("New.patch");
  ASSERT_TRUE(SetFileAttributesA(patch.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE probe = CreateFileA(patch.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    std::printf(
        "[note] the read-only attribute is not enforced here (Wine run as root): "
        "this shows only that the patch installs and stays unchanged\n");
  }
  const auto package = readPatch(patch);
  ASSERT_TRUE(package);
  const InstallResult result = applyPatch(game.dir.text(), *package, nullptr);
  EXPECT_EQ(result.status, InstallStatus::Completed);
  EXPECT_EQ(result.installedCount, 2);
  EXPECT_EQ(readFile(game.archivePath()), fullyPatched(game.archive, *package));
  EXPECT_EQ(readFile(patch), game.patch);
  SetFileAttributesA(patch.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace vardelm::test
