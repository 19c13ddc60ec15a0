// The boxes of an archive that cannot take the patch, as the real program shows them:
// a disk too full for the payload (found before writing, or only during the append),
// and a folder where the archive should be. The archive's bytes are checked after each.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "tests/e2e/scenario.h"
#include "tests/support/small_disk.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::SmallDisk;
using test::toBytes;

class RefusedArchive : public EndToEnd {
 protected:
  // Installs through the window and gives the one box that closes the job.
  MessageBoxContent install(const std::string& patch) {
    App& a = start();
    a.pressInstall();
    a.waitForOpenDialog().choose(patch);
    const MessageBoxContent box = a.answerMessageBox();
    a.waitUntilInstallEnabled();
    EXPECT_TRUE(a.dialogs().empty()) << a.describeDialogs();
    EXPECT_EQ(a.progress(), 0);
    return box;
  }

  // An archive on the small disk with 64 KiB left, and a patch of 200 KiB beside the
  // program's downloads.
  std::string fillDisk(SmallDisk& disk) {
    archive_ = test::archiveBytes(gameRecords(), Bytes(10000, 0x33));
    test::writeFile(disk.file("Data.qpk"), archive_);
    EXPECT_TRUE(disk.fillLeaving(64 * 1024));
    return download("big.patch", patchOf({{"readme.txt", 0, 1, 2}}, Bytes(200 * 1024, 0x5A)));
  }

  Bytes archive_;
};

// The free space the install needs in all: the 200 KiB payload and the journal of its one
// record write (8330 bytes).
constexpr char kDiskFull[] = "磁盘空间不足，补丁未安装（需要209 KB可用空间）";

TEST_F(RefusedArchive, DiskTooFullIsFoundBeforeAnythingIsWritten) {
  SmallDisk disk;
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  const std::string patch = fillDisk(disk);
  remember(disk.path());
  const MessageBoxContent box = install(patch);
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, kDiskFull);
  EXPECT_EQ(readFile(disk.file("Data.qpk")), archive_);
}

// The game folder on a large disk, its Data.qpk on the small one (linked by the test
// command): the check passes, the append fills the disk, the archive is cut back.
TEST_F(RefusedArchive, DiskFillingUpDuringTheAppendIsCutBackAndSaidSo) {
  SmallDisk disk;
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  const char* linked = std::getenv("VARDELM_SMALL_DISK_LINKED");
  ASSERT_NE(linked, nullptr);
  const std::string patch = fillDisk(disk);
  remember(linked);
  const MessageBoxContent box = install(patch);
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, kDiskFull);
  EXPECT_EQ(readFile(disk.file("Data.qpk")), archive_);
}

// Opening a folder is denied too; a folder named Data.qpk is still no archive, and
// keeps the advice to check the directory, never the permission box.
TEST_F(RefusedArchive, FolderNamedLikeTheArchiveAsksToCheckTheDirectory) {
  const std::string game = makeFolder(gameDir() + "\\目录");
  makeFolder(game + "\\Data.qpk");
  remember(game);
  const MessageBoxContent box =
      install(download("v1.patch", patchOf({{"readme.txt", 0, 1, 2}}, toBytes("R"))));
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, "未能打开Data.qpk，请查看安装目录是否正确");
}

}  // namespace
}  // namespace vardelm::e2e
