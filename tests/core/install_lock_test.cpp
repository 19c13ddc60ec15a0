// The install lock on the platform's own files (POSIX natively, Win32 under Wine): two
// opens of one archive exclude each other, a reader can tell, a closed or released
// holder lets go, and the lock keeps nobody from the archive's data.
#include "core/install/install_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/archive_restore.h"
#include "core/install/install_outcome.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using std::chrono::milliseconds;
using test::TempDir;

class InstallLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(archive_, test::archiveBytes({{"data\\a.dds", 7, 1, 2}}, test::toBytes("xyz")));
  }
  FileHandle open(OpenMode mode = OpenMode::ReadWrite) { return openFile(archive_, mode); }

  TempDir dir_;
  std::string archive_ = archivePath(dir_.text());
};

TEST_F(InstallLockTest, OneHolderAtATimeAndReadersSeeIt) {
  FileHandle first = open();
  FileHandle second = open();
  FileHandle reader = open(OpenMode::ReadOnly);
  ASSERT_FALSE(first.isNull() || second.isNull() || reader.isNull());
  EXPECT_EQ(probeInstallLock(reader), LockProbe::Free);

  InstallLock a(first);
  ASSERT_EQ(a.acquire(milliseconds(0)), LockResult::Taken);
  EXPECT_EQ(probeInstallLock(reader), LockProbe::Held);
  {
    InstallLock b(second);
    EXPECT_EQ(b.acquire(milliseconds(0)), LockResult::HeldElsewhere);
    EXPECT_FALSE(b.held());
  }
  // A refused lock let nothing go: the holder still holds.
  EXPECT_EQ(probeInstallLock(reader), LockProbe::Held);

  EXPECT_TRUE(a.release());
  EXPECT_EQ(probeInstallLock(reader), LockProbe::Free);
  InstallLock b(second);
  EXPECT_EQ(b.acquire(milliseconds(0)), LockResult::Taken);
}

// The system's own refusal keeps its reason: natively an exclusive lock on a file opened
// for reading only is refused (EBADF), and the handle says so with the system's code.
// Windows locks such a handle, so there the lock is simply taken.
TEST_F(InstallLockTest, ALockTheSystemRefusesKeepsItsReason) {
  FileHandle reader = open(OpenMode::ReadOnly);
  const LockResult r = reader.lockByte(kInstallLockOffset);
  if (kPathSeparator == '/') {
    ASSERT_EQ(r, LockResult::Failed);
    EXPECT_EQ(reader.failure().kind, FailureKind::Other);
    EXPECT_EQ(describeFailure(reader.failure()), systemMessage(9) + " (errno 9)");
  } else {
    EXPECT_EQ(r, LockResult::Taken);
  }
}

TEST_F(InstallLockTest, ClosingTheFileLetsTheLockGo) {
  FileHandle reader = open(OpenMode::ReadOnly);
  {
    FileHandle holder = open();
    ASSERT_EQ(holder.lockByte(kInstallLockOffset), LockResult::Taken);
    EXPECT_EQ(probeInstallLock(reader), LockProbe::Held);
  }  // closed without unlocking
  EXPECT_EQ(probeInstallLock(reader), LockProbe::Free);
  FileHandle next = open();
  EXPECT_EQ(InstallLock(next).acquire(milliseconds(0)), LockResult::Taken);
}

TEST_F(InstallLockTest, TheLockKeepsNoOneFromTheData) {
  FileHandle holder = open();
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);
  // Another open, as the game's, reads and writes every byte of the archive meanwhile.
  FileHandle other = open();
  const Bytes before = test::readFile(archive_);
  other.seekTo(0);
  EXPECT_EQ(other.readBytes(static_cast<int32_t>(before.size())), before);
  EXPECT_FALSE(other.readFailed());
  other.seekTo(static_cast<int64_t>(before.size()));
  EXPECT_TRUE(other.writeBytes(test::toBytes("more")));
  other.seekTo(0);
  EXPECT_TRUE(other.writeBytes(test::toBytes("H")));
  EXPECT_TRUE(other.flush());
  EXPECT_EQ(test::readFile(archive_).size(), before.size() + 4);
}

TEST_F(InstallLockTest, AHolderThatLetsGoWithinThePatienceIsWaitedFor) {
  FileHandle holder = open();
  ASSERT_EQ(holder.lockByte(kInstallLockOffset), LockResult::Taken);
  std::thread letGo([&holder] {
    std::this_thread::sleep_for(milliseconds(200));
    holder.unlockByte(kInstallLockOffset);
  });
  FileHandle waiter = open();
  InstallLock lock(waiter);
  EXPECT_EQ(lock.acquire(milliseconds(5000)), LockResult::Taken);
  letGo.join();
}

// The install itself: a held lock means another install, and nothing is written.
TEST_F(InstallLockTest, AnInstallIntoALockedArchiveWritesNothing) {
  const std::string patch = dir_.file("New.patch");
  test::writeFile(patch, test::patchBytes(1, test::toBytes("PAYLOAD"), "data\\a.dds|0|5|6\r\n"));
  const auto package = readPatch(patch);
  ASSERT_TRUE(package);
  const Bytes before = test::readFile(archive_);
  FileHandle holder = open();
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);

  const InstallResult refused = applyPatch(dir_.text(), *package, nullptr);
  EXPECT_EQ(refused.status, InstallStatus::AnotherInstall);
  EXPECT_TRUE(refused.archiveOpened);
  EXPECT_EQ(refused.installedCount, 0);
  EXPECT_EQ(test::readFile(archive_), before);

  ASSERT_TRUE(lock.release());
  const InstallResult done = applyPatch(dir_.text(), *package, nullptr);
  EXPECT_EQ(done.status, InstallStatus::Completed);
  EXPECT_EQ(done.installedCount, 1);
  // The install let its own lock go.
  FileHandle reader = open(OpenMode::ReadOnly);
  EXPECT_EQ(probeInstallLock(reader), LockProbe::Free);
}

// A restore holds the byte after the lock's as well: an install and a second restore that
// find the archive held say a restore is running, with its own text; a held
// install lock alone is another install.
TEST_F(InstallLockTest, ARestoreHoldingTheArchiveIsToldAsOne) {
  const std::string patch = dir_.file("New.patch");
  test::writeFile(patch, test::patchBytes(1, test::toBytes("PAYLOAD"), "data\\a.dds|0|5|6\r\n"));
  const auto package = readPatch(patch);
  ASSERT_TRUE(package);
  const std::string saved = dir_.file("Data.qpk.backup");
  ASSERT_EQ(backupArchive(dir_.text(), saved, ExistingTarget::Keep, platformFileSystem()).write,
            BackupWrite::Written);
  const Bytes before = test::readFile(archive_);
  for (const bool restoring : {true, false}) {
    SCOPED_TRACE(restoring ? "a restore holds it" : "an install holds it");
    FileHandle holder = open();
    InstallLock restore(holder, InstallLockMode::Exclusive, kRestoreLockOffset);
    InstallLock lock(holder);
    if (restoring) {
      ASSERT_EQ(restore.acquire(), LockResult::Taken);
    }
    ASSERT_EQ(lock.acquire(), LockResult::Taken);
    const InstallResult installed = applyPatch(dir_.text(), *package, nullptr);
    EXPECT_EQ(installed.status, InstallStatus::AnotherInstall);
    EXPECT_EQ(installed.restoreRunning, restoring);
    const std::vector<OutcomeMessage> said = outcomeMessages(installed);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, restoring ? texts::kRestoreRunning : texts::kAnotherInstall);
    const InstallResult second = restoreArchive(dir_.text(), saved);
    EXPECT_EQ(second.status, InstallStatus::AnotherInstall);
    EXPECT_EQ(second.restoreRunning, restoring);
    EXPECT_EQ(test::readFile(archive_), before);
    FileHandle reader = open(OpenMode::ReadOnly);
    EXPECT_EQ(probeRestoreLock(reader), restoring ? LockProbe::Held : LockProbe::Free);
  }
}

}  // namespace
}  // namespace vardelm
