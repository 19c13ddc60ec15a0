// One writer of the archive at a time, as players meet it: a window whose install finds
// another one (or a restore) under way, two windows installing at once, and an install or
// a restore cut short that the next press of 安装 completes before the Open dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/archive_backup.h"
#include "core/install/install_lock.h"
#include "core/platform/file_span.h"
#include "tests/e2e/scenario.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

constexpr char kInfo[] = "提示";

class OneWriter : public EndToEnd {
 protected:
  void SetUp() override {
    original_ = writeArchive(gameRecords());
    remember(gameDir());
  }
  Bytes archive() const { return readFile(archivePath()); }
  Bytes original_;
};

TEST_F(OneWriter, AnInstallWhileAnotherHoldsTheArchiveIsToldToWaitAndWritesNothing) {
  const std::string patch = download("v1.patch", patchOf({{"readme.txt", 0, 1, 2}}, toBytes("R")));
  FileHandle holder = openFile(archivePath());
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);
  App& a = start();
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, kInfo);
  EXPECT_EQ(box.text, "另一个程序正在安装补丁，请稍后再试");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(archive(), original_);

  // Once the other install has ended, the same press installs.
  ASSERT_TRUE(lock.release());
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  EXPECT_EQ(a.answerMessageBox().text, "安装成功");
  EXPECT_EQ(archive(), patchedArchive(original_, {{4, {"", 0, 1, 2}}}, toBytes("R")));
}

TEST_F(OneWriter, AnInterruptedInstallIsCompletedBeforeTheOpenDialog) {
  // An install whose first record write failed: payload and journal on the disk.
  const Bytes payload = toBytes("INTERRUPTED");
  const std::string patch = download(
      "cut.patch", patchOf({{"readme.txt", 0, 7, 8}, {"config\\startup.ini", 3, 9, 9}}, payload));
  {
    test::FaultFileSystem fs(platformFileSystem());
    test::FaultPlan plan;
    plan.kind = test::FaultPlan::Kind::FailFromThenOn;
    plan.at = 4;  // the payload's write, the journal's, its marks', the first record's
    plan.only = test::Op::Write;
    fs.setPlan(plan);
    ASSERT_EQ(applyPatch(gameDir(), *readPatch(patch), nullptr, fs).status,
              InstallStatus::RecordWriteFailed);
  }
  ASSERT_NE(archive(), original_);
  App& a = start();
  a.pressInstall();
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, kInfo);
  EXPECT_EQ(box.text, "上次中断的补丁安装已完成");
  // The Open dialog follows as usual.
  a.waitForOpenDialog().cancel();
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(archive(), test::fullyPatched(original_, *readPatch(patch)));
}

// The same install's journal damaged since (a byte of a block image): the window says so in
// a box of its own before any dialog, asks for no patch, and writes nothing.
TEST_F(OneWriter, ADamagedJournalIsToldInItsOwnBoxAndNothingWritten) {
  const std::string patch = download(
      "cut.patch",
      patchOf({{"readme.txt", 0, 7, 8}, {"config\\startup.ini", 3, 9, 9}}, toBytes("INTERRUPTED")));
  ASSERT_EQ(test::interruptInstall(gameDir(), patch).status, InstallStatus::RecordWriteFailed);
  Bytes damaged = archive();
  damaged[damaged.size() - 200] ^= 0x01;
  test::writeFile(archivePath(), damaged);
  App& a = start();
  a.pressInstall();
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text,
            "Data.qpk末尾的补丁安装记录已损坏，上次中断的安装无法完成，其索引可能只改写了一部分，"
            "请恢复备份或重新安装游戏");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(archive(), damaged);
}

// A restore cut short once its journal is on the disk (after two installs): the next
// press of 安装 finishes it as a restore, says so, and Data.qpk is the backup's byte for
// byte; while a restore holds the archive, the window says a restore is running.
TEST_F(OneWriter, ARestoreCutShortIsFinishedAsARestoreAndARunningOneIsToldAsOne) {
  // Records that point inside the archive: a backup is of an archive that can be restored.
  original_ = writeArchive({{"readme.txt", 662, 1, 2}, {"config\\startup.ini", 665, 9, 9}});
  const std::string saved = gameDir() + "\\Data.qpk.backup";
  ASSERT_EQ(backupArchive(gameDir(), saved, ExistingTarget::Keep, platformFileSystem()).write,
            BackupWrite::Written);
  const std::string one = download("one.patch", patchOf({{"readme.txt", 0, 7, 8}}, toBytes("ONE")));
  const std::string two =
      download("two.patch", patchOf({{"config\\startup.ini", 0, 9, 9}}, toBytes("TWO")));
  for (const std::string& patch : {one, two})
    ASSERT_EQ(applyPatch(gameDir(), *readPatch(patch), nullptr).status, InstallStatus::Completed);
  ASSERT_EQ(test::interruptRestore(gameDir(), saved).status, InstallStatus::RecordWriteFailed);
  ASSERT_NE(archive(), original_);
  App& a = start();
  a.pressInstall();
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, kInfo);
  EXPECT_EQ(box.text, "上次中断的还原已完成，Data.qpk已还原到备份时的样子");
  a.waitForOpenDialog().cancel();
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(archive(), original_);

  // A restore holding the archive: both its lock bytes.
  FileHandle holder = openFile(archivePath());
  InstallLock restoring(holder, InstallLockMode::Exclusive, kRestoreLockOffset);
  InstallLock lock(holder);
  ASSERT_EQ(restoring.acquire(), LockResult::Taken);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);
  a.pressInstall();
  a.waitForOpenDialog().choose(one);
  const MessageBoxContent running = a.answerMessageBox();
  EXPECT_EQ(running.title, kInfo);
  EXPECT_EQ(running.text, "正在还原Data.qpk，请等还原完成后再试");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(archive(), original_);
}

// Two windows of the program, each pressed 安装 with its own patch at about the same
// moment: whichever order the installs take, the archive ends as the successful ones
// applied one after the other, and a refused one wrote nothing.
class TwoWindows : public EndToEnd {
 protected:
  static constexpr int kRecords = 20000;

  void SetUp() override {
    std::vector<test::TestRecord> records;
    std::vector<Member> big;
    for (int i = 0; i < kRecords; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "data\\%05d.bin", i);
      records.push_back({name, i, i, i});
      big.push_back({name, i % 1000, 1000000 + i, 2});
    }
    original_ = writeArchive(records);
    remember(gameDir());
    // The first rewrites every record (its bar moves for seconds), the second a few.
    patches_.push_back(download("big.patch", patchOf(big, Bytes(4096, 0x42))));
    patches_.push_back(download(
        "small.patch",
        patchOf({{"data\\00007.bin", 1, 3, 3}, {"data\\19999.bin", 2, 4, 4}}, Bytes(100, 0x43))));
  }
  Bytes original_;
  std::vector<std::string> patches_;
};

TEST_F(TwoWindows, InstallingAtOnceEqualsTheSuccessfulInstallsInTurn) {
  App& first = start();
  App second(exePath(), programDir());
  second.window();
  first.pressInstall();
  second.pressInstall();
  OpenDialog open1 = first.waitForOpenDialog();
  OpenDialog open2 = second.waitForOpenDialog();
  open1.choose(patches_[0]);
  waitFor("the first window's bar to move", kDialogTimeout, [&] { return first.progress() > 0; });
  open2.choose(patches_[1]);

  std::vector<const PatchPackage*> done;
  const PatchPackage big = *readPatch(patches_[0]);
  const PatchPackage small = *readPatch(patches_[1]);
  int refused = 0;
  for (App* app : {&first, &second}) {
    const MessageBoxContent box = app->answerMessageBox(Millis(60000));
    EXPECT_EQ(box.title, kInfo);
    if (box.text == "安装成功") {
      done.push_back(app == &first ? &big : &small);
    } else {
      EXPECT_EQ(box.text, "另一个程序正在安装补丁，请稍后再试");
      ++refused;
    }
    app->waitUntilInstallEnabled(Millis(60000));
  }
  ASSERT_FALSE(done.empty());
  // The order the payloads lie in is the order the installs ran in.
  const Bytes after = readFile(archivePath());
  Bytes expected = original_;
  for (size_t n = 0; n < 2 && expected.size() < after.size(); ++n) {
    for (const PatchPackage* p : done) {
      const Bytes payload = readSpan(p->payload).value();
      if (after.size() >= expected.size() + payload.size() &&
          std::equal(payload.begin(), payload.end(),
                     after.begin() + static_cast<std::ptrdiff_t>(expected.size()))) {
        expected = test::fullyPatched(expected, *p);
        break;
      }
    }
  }
  EXPECT_TRUE(after == expected) << "the archive is not the successful installs in turn ("
                                 << done.size() << " succeeded)";
  std::printf("[figures] two windows installing at once: %zu succeeded, %d refused\n", done.size(),
              refused);
}

}  // namespace
}  // namespace vardelm::e2e
