// The real vpatch against a file-size limit, a really full disk and a read-only
// medium: the append fails and the archive is cut back to its old bytes, or the archive
// does not open; either way the user reads why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/install_journal.h"
#include "tests/reliability/vpatch_child_posix.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

namespace fs = std::filesystem;

// An archive of some 150 KB and a patch whose 200 KB payload cannot follow it.
struct Install {
  Bytes archive;
  Bytes patch;
};
Install bigPayloadInstall() {
  std::vector<TestRecord> records;
  for (int k = 0; k < 100; ++k) records.push_back({"data\\f" + std::to_string(k), k, k, k});
  Bytes payload(200 * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + 5);
  return {archiveBytes(records, Bytes(120 * 1024, 0x33)),
          patchBytes(2, payload, "data\\f7|0|1|2\r\ndata\\f70|100|3|4\r\n")};
}

const char kNotInstalled[] = u8"写入Data.qpk失败，补丁未安装";
// The payload's 200 KiB and the journal of its two record writes after it (12426 bytes,
// journalLength's figure, which is what the writer writes): the free space the install
// needs in all.
constexpr int64_t kSpaceNeeded = 204800 + 12426;
const char kDiskFull[] = u8"磁盘空间不足，补丁未安装（需要213 KB可用空间）";
const char kNoPermission[] = u8"没有修改Data.qpk的权限，补丁未安装";

// The text, then vpatch's second line with the system's reason.
void expectRefusedAndRestored(const Exit& exit, const std::string& archivePath,
                              const Bytes& original, const std::string& text,
                              const std::string& reason) {
  EXPECT_EQ(exit.signal, 0) << "vpatch was killed by signal " << exit.signal;
  EXPECT_EQ(exit.code, 5);
  EXPECT_EQ(exit.err, text + "\nvpatch install: " + archivePath + ": " + reason + "\n");
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(readFile(archivePath), original);
}

TEST(WriteLimits, FileSizeLimitFailsTheAppendAndRestoresTheArchive) {
  TempDir dir;
  const Install install = bigPayloadInstall();
  writeFile(dir.file("Data.qpk"), install.archive);
  writeFile(dir.file("New.patch"), install.patch);
  const auto limit = static_cast<rlim_t>(install.archive.size() + 64 * 1024);
  const Exit exit = runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")}, dir, [&] {
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(126);
  });
  expectRefusedAndRestored(exit, dir.file("Data.qpk"), install.archive, kNotInstalled,
                           "File too large (errno 27)");
}

// vpatch install of dir's New.patch under a file-size limit of `limit` bytes, killed as
// its first cut (the cut back after the limit's failed write) begins: what a kill leaves
// when SIGXFSZ ends the program, as it ends vpatch.exe under Wine.
Exit installLimitedThenKilled(const TempDir& dir, int64_t limit) {
  const auto bytes = static_cast<rlim_t>(limit);
  return runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")}, dir,
                   [bytes] {
                     const rlimit r{bytes, bytes};
                     if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(126);
                   },
                   {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ftruncate", "-e",
                    "inject=ftruncate:signal=KILL:when=1"});
}

// A patch whose payload holds a whole, valid journal of the archive ending at an odd byte
// x, against a file-size limit of L + x and a kill at the next call (strace kills vpatch
// as it cuts the file back, as SIGXFSZ kills vpatch.exe under Wine): the append would
// stop there and leave the forged journal at the file's end. The chunk that holds it is
// refused before it is written, so there is nothing for repair to do.
TEST(WriteLimits, AFileSizeLimitAtAJournalInThePayloadLeavesNothingToComplete) {
  std::vector<TestRecord> records;
  for (int k = 0; k < 40; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
  for (const int64_t x : {int64_t{300} * 4096 + 7, int64_t{(4 << 20) + 4096 + 3}}) {
    SCOPED_TRACE("the journal ends at byte " + std::to_string(x) + " of the payload");
    const int64_t bare = static_cast<int64_t>(archiveBytes(records, {}).size());
    const Bytes archive = archiveBytes(
        records, Bytes(static_cast<size_t>(7000 + (64 - (bare + 7000 + x) % 64) % 64), 0x5C));
    const int64_t L = static_cast<int64_t>(archive.size());
    const Bytes payload = forgedJournalPayload(archive, x, x + 3 * 4096);
    TempDir dir;
    writeFile(dir.file("Data.qpk"), archive);
    writeFile(dir.file("New.patch"), patchBytes(1, payload, "m3|0|1|1\r\n"));
    // Not stopped, the install refuses the patch as one that did not read.
    const Exit refused =
        runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")}, dir, [] {});
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_EQ(refused.err.find(u8"打开补丁失败\n"), 0u) << refused.err;
    EXPECT_NE(refused.err.find("journal (QPKJRNL2)"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(dir.file("Data.qpk")), archive);

    writeFile(dir.file("Data.qpk"), archive);
    const Exit killed = installLimitedThenKilled(dir, L + x);
    ASSERT_NE(killed.code, 127) << "strace did not run";
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
    const Bytes left = readFile(dir.file("Data.qpk"));
    ASSERT_GE(left.size(), archive.size());
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), left.begin()));

    const Exit repaired = runVpatch({"repair", "--dir", dir.text()}, dir, [] {});
    EXPECT_EQ(repaired.code, 0) << repaired.err;
    EXPECT_EQ(repaired.out, u8"没有中断的补丁安装，无需修复\n");
    EXPECT_EQ(readFile(dir.file("Data.qpk")), left);
  }
}

// A file-size limit at every byte inside the journal's two marks (its marks' offset + 1 to
// + 15), and a kill at the next call, as the cut back begins (as SIGXFSZ kills vpatch.exe
// under Wine). The marks' 16 bytes are first written as zeros with the trailer, so the
// limit stops that write and no mark reaches the file: nothing is left to complete or to
// call damaged, the archive is its old bytes with a tail no record points at, and the
// patch installs after it. Were the marks written last as the file grew, a limit past the
// first would leave one and a half marks.
TEST(WriteLimits, AFileSizeLimitInsideTheMarksLeavesNoJournal) {
  std::vector<TestRecord> records;
  for (int k = 0; k < 40; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
  const Bytes archive = archiveBytes(records, Bytes(3000, 0x5C));
  const Bytes payload(5000, 0x42);
  const Bytes patch = patchBytes(2, payload, "m3|0|1|1\r\nm30|100|2|2\r\n");
  const auto L = static_cast<int64_t>(archive.size());
  const auto M = static_cast<int64_t>(payload.size());
  std::vector<FieldWrite> writes(2);
  writes[0].offset = recordOffset(3) + kNameSize;
  writes[1].offset = recordOffset(30) + kNameSize;
  const int64_t marksAt = L + M + journalLength(L, M, writes) - 16;
  TempDir dir;
  writeFile(dir.file("New.patch"), patch);
  for (int64_t c = 1; c <= 15; ++c) {
    SCOPED_TRACE("a file-size limit at the marks' offset + " + std::to_string(c));
    writeFile(dir.file("Data.qpk"), archive);
    const Exit killed = installLimitedThenKilled(dir, marksAt + c);
    ASSERT_NE(killed.code, 127) << "strace did not run";
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
    const Bytes left = readFile(dir.file("Data.qpk"));
    EXPECT_EQ(static_cast<int64_t>(left.size()), marksAt + c);
    EXPECT_EQ(findBytes(left.data(), left.data() + left.size(), kJournalMark),
              left.data() + left.size());

    const Exit repaired = runVpatch({"repair", "--dir", dir.text()}, dir, [] {});
    EXPECT_EQ(repaired.code, 0) << repaired.err;
    EXPECT_EQ(repaired.out, u8"没有中断的补丁安装，无需修复\n");
    EXPECT_EQ(readFile(dir.file("Data.qpk")), left);
    const Exit installed = runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")}, dir);
    EXPECT_EQ(installed.code, 0) << installed.err;
    const auto package = readPatch(dir.file("New.patch"));
    ASSERT_TRUE(package);
    EXPECT_EQ(readFile(dir.file("Data.qpk")), fullyPatched(left, *package));
    if (HasFailure()) return;
  }
}

// A tmpfs of 256 KiB holds the archive; the payload does not fit beside it, which the
// free-space check finds before anything is written.
TEST(WriteLimits, FullDiskFailsTheAppendAndRestoresTheArchive) {
  TempDir dir;
  const fs::path mountPoint = dir.path() / "full";
  const Tmpfs tmpfs(mountPoint, "size=256k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "the full-disk test " << tmpfs.why();

  const Install install = bigPayloadInstall();
  const std::string archive = (mountPoint / "Data.qpk").string();
  writeFile(archive, install.archive);
  writeFile(dir.file("New.patch"), install.patch);
  const fs::file_time_type written = fs::last_write_time(archive);
  const Exit exit =
      runVpatch({"install", "--dir", mountPoint.string(), dir.file("New.patch")}, dir, [] {});
  struct statvfs disk;
  ASSERT_EQ(::statvfs(mountPoint.c_str(), &disk), 0);
  expectRefusedAndRestored(exit, archive, install.archive, kDiskFull,
                           std::to_string(kSpaceNeeded) +
                               " bytes of free space needed (the patch's data and the install's "
                               "journal after it), " +
                               std::to_string(disk.f_bavail * disk.f_frsize) +
                               " available on its disk");
  EXPECT_EQ(fs::last_write_time(archive), written) << "nothing was written, not even cut back";

  // A disk that fills up during the append: the archive lies on the small disk but the
  // install directory, where the free space is measured, on a large one (as a folder
  // linked elsewhere can be). The append fails, and the archive is cut back.
  fs::create_directories(dir.path() / "game");
  fs::create_symlink(archive, dir.path() / "game" / "Data.qpk");
  const Exit filled =
      runVpatch({"install", "--dir", dir.file("game"), dir.file("New.patch")}, dir, [] {});
  expectRefusedAndRestored(filled, dir.file("game") + "/Data.qpk", install.archive, kDiskFull,
                           "No space left on device (errno 28)");

  // With room made, the same patch installs.
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0);
  writeFile(archive, install.archive);
  const Exit ok =
      runVpatch({"install", "--dir", mountPoint.string(), dir.file("New.patch")}, dir, [] {});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(readFile(archive).size(), install.archive.size() + 200 * 1024);
}

// A read-only medium (a tmpfs remounted read-only: not even root may write there).
// The archive on it does not open, as the dry run foresees, and stays as it was; a
// patch on it installs.
TEST(WriteLimits, ReadOnlyMedium) {
  TempDir dir;
  const fs::path mountPoint = dir.path() / "ro";
  const Tmpfs tmpfs(mountPoint, "size=1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "the read-only medium test " << tmpfs.why();
  const Bytes archive = archiveBytes({{"a", 1, 2, 3}, {"b", 4, 5, 6}});
  const Bytes patch = patchBytes(2, toBytes("PAYLOAD"), "a|0|7|8\r\nb|3|9|10\r\n");
  writeFile((mountPoint / "Data.qpk").string(), archive);
  writeFile((mountPoint / "New.patch").string(), patch);
  ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);

  const Exit refused = runVpatch(
      {"install", "--dir", mountPoint.string(), (mountPoint / "New.patch").string()}, dir, [] {});
  EXPECT_EQ(refused.code, 4);
  EXPECT_EQ(refused.err, std::string(kNoPermission) +
                             "\nvpatch install: " + (mountPoint / "Data.qpk").string() +
                             ": Read-only file system (errno 30)\n");
  EXPECT_EQ(readFile((mountPoint / "Data.qpk").string()), archive);
  // The dry run foresees it: the archive reads, but not as the install opens it.
  const Exit predicted = runVpatch(
      {"inspect", (mountPoint / "New.patch").string(), "--dir", mountPoint.string()}, dir, [] {});
  EXPECT_EQ(predicted.code, 4);
  EXPECT_EQ(predicted.out, "");
  EXPECT_EQ(predicted.err, std::string(kNoPermission) + "\nvpatch inspect: \"" +
                               (mountPoint / "Data.qpk").string() +
                               "\" opens for reading but not for writing, as the install opens "
                               "it: Read-only file system (errno 30)\n");

  fs::create_directories(dir.path() / "game");
  writeFile(dir.file("game/Data.qpk"), archive);
  const Exit installed = runVpatch(
      {"install", "--dir", dir.file("game"), (mountPoint / "New.patch").string()}, dir, [] {});
  EXPECT_EQ(installed.code, 0) << installed.err;
  EXPECT_EQ(readFile(dir.file("game/Data.qpk")).size(), archive.size() + 7);
}

// An archive this user may not write: vpatch run as an ordinary user (nobody) against
// a root-owned 644 archive, and against a 444 one. Both are the permission text, exit 4,
// with the system's reason; the archive is untouched. A read-only patch installs.
TEST(WriteLimits, ArchiveThisUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run vpatch as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const Bytes archive = archiveBytes({{"a", 1, 2, 3}, {"b", 4, 5, 6}});
  const Bytes patch = patchBytes(2, toBytes("PAYLOAD"), "a|0|7|8\r\nb|3|9|10\r\n");
  writeFile(dir.file("Data.qpk"), archive);
  writeFile(dir.file("New.patch"), patch);
  ::chmod(dir.file("New.patch").c_str(), 0444);
  const auto asNobody = [] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
  };
  for (const mode_t mode : {mode_t{0644}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    ::chmod(dir.file("Data.qpk").c_str(), mode);
    const Exit refused =
        runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")}, dir, asNobody);
    EXPECT_EQ(refused.code, 4);
    EXPECT_EQ(refused.err, std::string(kNoPermission) + "\nvpatch install: " +
                               dir.file("Data.qpk") + ": Permission denied (errno 13)\n");
    EXPECT_EQ(readFile(dir.file("Data.qpk")), archive);
  }
  // Repair looks before it opens for writing: with nothing pending it says so.
  ::chmod(dir.file("Data.qpk").c_str(), 0644);
  const Exit nothing = runVpatch({"repair", "--dir", dir.text()}, dir, asNobody);
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, std::string(u8"没有中断的补丁安装，无需修复\n"));
  // With one pending, it cannot complete it: the install's words and reason.
  ASSERT_EQ(interruptInstall(dir.text(), dir.file("New.patch")).status,
            InstallStatus::RecordWriteFailed);
  const Bytes pending = readFile(dir.file("Data.qpk"));
  const Exit denied = runVpatch({"repair", "--dir", dir.text()}, dir, asNobody);
  EXPECT_EQ(denied.code, 4);
  EXPECT_EQ(denied.err, std::string(kNoPermission) + "\nvpatch repair: " + dir.file("Data.qpk") +
                            ": Permission denied (errno 13)\n");
  EXPECT_EQ(readFile(dir.file("Data.qpk")), pending);
  writeFile(dir.file("Data.qpk"), archive);

  // Given to that user, the archive takes the read-only patch.
  ASSERT_EQ(::chown(dir.file("Data.qpk").c_str(), 65534, 65534), 0);
  ::chmod(dir.file("Data.qpk").c_str(), 0644);
  const Exit installed =
      runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")}, dir, asNobody);
  EXPECT_EQ(installed.code, 0) << installed.err;
  EXPECT_EQ(readFile(dir.file("Data.qpk")).size(), archive.size() + 7);
  EXPECT_EQ(readFile(dir.file("New.patch")), patch);
}

}  // namespace
}  // namespace vardelm::test
