// Archives that Windows will not let us write: held by another process, marked
// read-only, owned by another user, or not there at all. Each is refused with its own
// cause and text, and changes nothing. A read-only patch, which is only read, installs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/install_outcome.h"
#include "tests/support/archive_check.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/small_disk.h"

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

// Installs and expects the archive not to open, for the cause given (the system's
// code with it), and the box that says so.
void expectRefused(const std::string& gameDir, const std::string& patchPath, Outcome outcome,
                   int systemCode, const char* text) {
  const auto package = readPatch(patchPath);
  ASSERT_TRUE(package);
  const InstallResult result = applyPatch(gameDir, *package, nullptr);
  EXPECT_FALSE(result.archiveOpened);
  EXPECT_EQ(result.status, InstallStatus::ArchiveNotOpened);
  EXPECT_EQ(outcomeOf(result), outcome);
  if (systemCode != 0) {
    EXPECT_EQ(result.failure.systemCode, systemCode);
  }
  const auto messages = outcomeMessages(result);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].title, "c错误");
  EXPECT_EQ(messages[0].text, text);
}

void expectNotOpened(const std::string& gameDir, const std::string& patchPath) {
  expectRefused(gameDir, patchPath, Outcome::ArchiveNotOpened, 0,
                "未能打开Data.qpk，请查看安装目录是否正确");
}

// Another process holds the archive as the holder program is told to, until ended.
class Holder {
 public:
  Holder(const std::string& path, const std::string& ready, const char* how)
      : process_(start({path, ready, how})) {
    for (int i = 0; process_.running() && i < 400 && !exists(ready); ++i) Sleep(50);
    holding_ = process_.running() && exists(ready);
  }
  bool holding() const { return holding_; }

 private:
  static ProgramStart start(const std::vector<std::string>& args) {
    ProgramStart holder;
    holder.program = besideThisProgram("vardelm-hold-file.exe");
    holder.args = args;
    return holder;
  }
  static bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  Process process_;  // ended when the holder goes
  bool holding_ = false;
};

// The game running: it holds the archive without sharing, or reading with
// FILE_SHARE_READ only. Either way the open for writing meets error 32.
TEST(LockedArchive, HeldByAnotherProcess) {
  for (const char* how : {"none", "read"}) {
    SCOPED_TRACE(how);
    Game game;
    {
      const Holder holder(game.archivePath(), game.dir.file("held"), how);
      ASSERT_TRUE(holder.holding()) << "the holder never held the archive";
      expectRefused(game.dir.text(), game.dir.file("New.patch"), Outcome::ArchiveInUse,
                    ERROR_SHARING_VIOLATION, "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁");
    }
    EXPECT_EQ(readFile(game.archivePath()), game.archive);
  }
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
  expectRefused(game.dir.text(), game.dir.file("New.patch"), Outcome::ArchiveReadOnly,
                ERROR_ACCESS_DENIED, "Data.qpk是只读文件，请取消它的只读属性后再安装补丁");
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
  // Wine reports every process elevated, so the plain text, never the offer.
  expectRefused(gameDir, game.dir.file("New.patch"), Outcome::ArchiveAccessDenied,
                ERROR_ACCESS_DENIED, "没有修改Data.qpk的权限，补丁未安装");
  EXPECT_EQ(readFile(gameDir + "\\Data.qpk"), before);
}

// Denied is also what opening a folder gives; a folder named Data.qpk is no archive,
// not a matter of rights.
TEST(LockedArchive, FolderMissingOrAFolderInsteadOfTheArchive) {
  Game game;
  expectNotOpened(game.dir.file("no such folder"), game.dir.file("New.patch"));
  expectNotOpened("", game.dir.file("New.patch"));
  EXPECT_EQ(readFile(game.archivePath()), game.archive);
  TempDir other;
  ASSERT_TRUE(CreateDirectoryA(other.file("Data.qpk").c_str(), nullptr));
  expectNotOpened(other.text(), game.dir.file("New.patch"));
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

// An archive on a disk with 64 KiB left, and a patch whose 200 KiB payload cannot
// follow it.
struct FullDiskGame {
  TempDir dir;
  Bytes archive = archiveBytes({{"a", 1, 2, 3}, {"b", 4, 5, 6}}, Bytes(10000, 0x33));
  Bytes payload = Bytes(200 * 1024, 0x5A);
  std::string patchPath = dir.file("New.patch");
  explicit FullDiskGame(const SmallDisk& disk) {
    writeFile(disk.file("Data.qpk"), archive);
    writeFile(patchPath, patchBytes(2, payload, "a|0|7|8\r\nb|3|9|10\r\n"));
  }
};

FILETIME lastWritten(const std::string& path) {
  FILETIME written{};
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return written;
  GetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  return written;
}

// The free space (the caller's figure) is checked before anything is written.
TEST(FullDisk, RefusedBeforeAnyWrite) {
  SmallDisk disk;
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  const FullDiskGame game(disk);
  ASSERT_TRUE(disk.fillLeaving(64 * 1024));
  const FILETIME before = lastWritten(disk.file("Data.qpk"));
  const auto package = readPatch(game.patchPath);
  ASSERT_TRUE(package);
  const InstallResult result = applyPatch(disk.path(), *package, nullptr);
  EXPECT_EQ(result.status, InstallStatus::NotEnoughSpace);
  EXPECT_EQ(outcomeOf(result), Outcome::DiskFull);
  // The payload and the journal of its two record writes after it: 204800 + 8282.
  EXPECT_EQ(result.bytesNeeded, 213082);
  EXPECT_GT(result.bytesAvailable, 0);
  EXPECT_LE(result.bytesAvailable, 64 * 1024);
  const auto messages = outcomeMessages(result);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].title, "c错误");
  EXPECT_EQ(messages[0].text, "磁盘空间不足，补丁未安装（需要209 KB可用空间）");
  EXPECT_EQ(readFile(disk.file("Data.qpk")), game.archive);
  const FILETIME after = lastWritten(disk.file("Data.qpk"));
  EXPECT_EQ(CompareFileTime(&before, &after), 0) << "the archive was written to";
}

// The folder lies on a large disk, its Data.qpk on the small one (the test command
// links it): the check passes, the append meets ERROR_DISK_FULL, and the archive is cut
// back to its old bytes.
TEST(FullDisk, FillingUpDuringTheAppendCutsTheArchiveBack) {
  SmallDisk disk;
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  const char* linked = std::getenv("VARDELM_SMALL_DISK_LINKED");
  ASSERT_NE(linked, nullptr) << "the test command links a folder to the small disk with it";
  const FullDiskGame game(disk);
  ASSERT_TRUE(disk.fillLeaving(64 * 1024));
  const auto package = readPatch(game.patchPath);
  ASSERT_TRUE(package);
  const InstallResult result = applyPatch(linked, *package, nullptr);
  EXPECT_EQ(result.status, InstallStatus::PayloadWriteFailed);
  EXPECT_EQ(result.failure.systemCode, ERROR_DISK_FULL);
  EXPECT_EQ(outcomeOf(result), Outcome::DiskFull);
  const auto messages = outcomeMessages(result);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "磁盘空间不足，补丁未安装（需要209 KB可用空间）");
  EXPECT_EQ(readFile(disk.file("Data.qpk")), game.archive);
}

}  // namespace
}  // namespace vardelm::test
