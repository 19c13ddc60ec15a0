// vpatch backup and vpatch restore as a player runs them: installs undone byte for byte,
// a restore with nothing to undo writing nothing, the way out of a damaged journal, and
// every refusal leaving the archive as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/format/archive_format.h"
#include "core/install/archive_backup.h"
#include "core/install/install_lock.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/fault_fs.h"

namespace vardelm::test {
namespace {

using nlohmann::json;

class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(game_);
    std::vector<TestRecord> records;
    for (int k = 0; k < 60; ++k) records.push_back({"m" + std::to_string(k), 1000 + k, k, k});
    Bytes data(9000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    writeFile(archive_, archiveBytes(records, data));
    original_ = readFile(archive_);
    // Some names missing from the archive (installed in part), one patch twice (installed
    // already), one of names the archive lacks (nothing matched).
    writeFile(dir_.file("one.patch"),
              patchBytes(3, Bytes(5000, 0x62), "m3|0|1|1\r\nnone.dds|10|2|2\r\nm44|20|3|3\r\n"));
    writeFile(dir_.file("two.patch"),
              patchBytes(2, Bytes(4096, 0x63), "m3|5|9|9\r\nm59|0|4|4\r\n"));
    writeFile(dir_.file("nomatch.patch"), patchBytes(1, Bytes(10, 0x64), "absent|0|1|1\r\n"));
  }

  VpatchRun backup(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"backup", "--dir", game_, "-o", saved_};
    args.insert(args.end(), extra.begin(), extra.end());
    return runVpatch(args);
  }
  VpatchRun restore(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"restore", saved_, "--dir", game_};
    args.insert(args.end(), extra.begin(), extra.end());
    return runVpatch(args);
  }
  VpatchRun install(const std::string& patch) {
    return runVpatch({"install", "--dir", game_, dir_.file(patch)});
  }

  TempDir dir_;
  std::string game_ = dir_.file("game");
  std::string archive_ = archivePath(game_);
  std::string saved_ = dir_.file("Data.qpk.backup");
  Bytes original_;
};

TEST_F(BackupRestore, UndoesOneTwoAndThreeInstallsByteForByte) {
  const std::vector<std::vector<std::string>> runs = {
      {"one.patch"},
      {"one.patch", "two.patch"},
      {"one.patch", "one.patch", "nomatch.patch", "two.patch"}};
  for (const auto& patches : runs) {
    writeFile(archive_, original_);
    const VpatchRun saved = backup({"--force"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(saved.out.substr(0, term("Data.qpk已备份").size()), term("Data.qpk已备份"));
    // The index and a little: 64 bytes of its own around 54 + 304 x 60.
    EXPECT_EQ(std::filesystem::file_size(saved_), 64u + 54u + 304u * 60u);
    for (const std::string& patch : patches) {
      const VpatchRun installed = install(patch);
      EXPECT_LE(installed.exitCode, 1) << patch << ": " << installed.err;
    }
    ASSERT_NE(readFile(archive_), original_);
    const VpatchRun restored = restore();
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out.substr(0, term("Data.qpk已还原到备份时的样子\n").size()),
              term("Data.qpk已还原到备份时的样子\n"))
        << restored.out;
    EXPECT_EQ(readFile(archive_), original_) << patches.size() << " installs";
  }
}

TEST_F(BackupRestore, RightAfterTheBackupWritesNothing) {
  ASSERT_EQ(backup().exitCode, 0);
  const auto before = std::filesystem::last_write_time(archive_);
  const VpatchRun dry = restore({"--dry-run", "--json"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const json plan = json::parse(dry.out);
  EXPECT_EQ(plan["writes"], false);
  EXPECT_EQ(plan["bytesCut"], 0);
  EXPECT_EQ(plan["recordsChanged"], 0);
  const VpatchRun restored = restore();
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(restored.out, term("Data.qpk与备份时相同，无需还原\n"));
  EXPECT_EQ(readFile(archive_), original_);
  EXPECT_EQ(std::filesystem::last_write_time(archive_), before);
}

TEST_F(BackupRestore, DryRunSaysWhatTheRestoreDoesAndWritesNothing) {
  ASSERT_EQ(backup().exitCode, 0);
  ASSERT_EQ(install("one.patch").exitCode, 1);
  ASSERT_EQ(install("two.patch").exitCode, 0);
  const Bytes installed = readFile(archive_);
  const VpatchRun dry = restore({"--dry-run", "--json"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const json plan = json::parse(dry.out);
  EXPECT_EQ(plan["outcome"], "installed");
  EXPECT_EQ(plan["writes"], true);
  EXPECT_EQ(plan["bytesCut"], installed.size() - original_.size());
  EXPECT_EQ(plan["recordsChanged"], 3);  // m3, m44, m59
  const VpatchRun text = restore({"--dry-run"});
  EXPECT_EQ(text.exitCode, 0);
  // Chinese on standard output, the English details on standard error.
  EXPECT_EQ(text.out, term("将去掉 " + std::to_string(installed.size() - original_.size()) +
                           " 字节，改回 3 个文件的索引\n"));
  EXPECT_NE(
      text.err.find("would cut " + std::to_string(installed.size() - original_.size()) + " bytes"),
      std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("put back 3 records' values"), std::string::npos) << text.err;
  EXPECT_EQ(readFile(archive_), installed);
}

TEST_F(BackupRestore, IsTheWayOutOfADamagedJournal) {
  ASSERT_EQ(backup().exitCode, 0);
  ASSERT_EQ(install("two.patch").exitCode, 0);
  ASSERT_EQ(interruptInstall(game_, dir_.file("one.patch")).status,
            InstallStatus::RecordWriteFailed);
  // Half the records rewritten, then the journal damaged: nothing can complete it.
  Bytes damaged = readFile(archive_);
  const int64_t m3 = recordOffset(3) + kNameSize;
  damaged[static_cast<size_t>(m3)] ^= 0x55;
  damaged[damaged.size() - 100] ^= 0x01;
  writeFile(archive_, damaged);
  EXPECT_EQ(install("nomatch.patch").exitCode, 8);
  EXPECT_EQ(backup({"--force"}).exitCode, 8) << "a damaged archive is no backup";

  const VpatchRun dry = restore({"--dry-run", "--json"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(json::parse(dry.out)["damagedJournal"], true);
  const VpatchRun restored = restore();
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(readFile(archive_), original_);
}

TEST_F(BackupRestore, CompletesAPendingInstallFirst) {
  ASSERT_EQ(backup().exitCode, 0);
  ASSERT_EQ(interruptInstall(game_, dir_.file("one.patch")).status,
            InstallStatus::RecordWriteFailed);
  const VpatchRun restored = restore();
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_NE(restored.err.find(term("上次中断的补丁安装已完成")), std::string::npos);
  EXPECT_EQ(readFile(archive_), original_);
}

// A restore cut short once its journal is on the disk is finished as a restore by what
// completes the journal: repair, an install (then installed), or the same restore; each
// says a restore was finished, never that an install was.
TEST_F(BackupRestore, ARestoreCutShortIsFinishedAsARestore) {
  ASSERT_EQ(backup().exitCode, 0);
  ASSERT_EQ(install("one.patch").exitCode, 1);
  ASSERT_EQ(install("two.patch").exitCode, 0);
  const Bytes installed = readFile(archive_);
  ASSERT_EQ(interruptRestore(game_, saved_).status, InstallStatus::RecordWriteFailed);
  const Bytes cut = readFile(archive_);
  ASSERT_NE(cut, installed);
  const std::string finished = term("上次中断的还原已完成，Data.qpk已还原到备份时的样子");
  const std::string asInstall = term("上次中断的补丁安装已完成");
  // Its dry run foresees the restore's completion, in those words, and writes nothing.
  const VpatchRun dry = restore({"--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find(term("还原之前会先补完上次中断的还原")), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find(term("还原之前会先补完上次中断的补丁安装")), std::string::npos);
  EXPECT_EQ(readFile(archive_), cut);
  const struct {
    const char* what;
    std::function<VpatchRun()> run;
    int exitCode;
  } cases[] = {
      {"repair",
       [&] {
         return runVpatch({"repair", "--dir", game_});
       },
       0},
      {"an install", [&] { return install("nomatch.patch"); }, 1},
      {"the same restore", [&] { return restore(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(archive_, cut);
    const VpatchRun r = c.run();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE((r.out + r.err).find(finished), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find(asInstall), std::string::npos);
    EXPECT_EQ(readFile(archive_), original_);
  }
  // The next install after it is an install on the backup's archive.
  EXPECT_EQ(install("two.patch").exitCode, 0);
}

// The refusals' texts, a wrong backup told as what it most likely is.
constexpr char kAnotherArchive[] =
    "这个备份不是这个Data.qpk的备份，可能是别的游戏目录或别的游戏版本的备份，"
    "请检查游戏目录和备份文件，Data.qpk没有被改动";
constexpr char kChanged[] =
    "Data.qpk的数据与备份时不同，可能这个备份是另一份装了别的补丁的Data.qpk的备份，"
    "也可能Data.qpk在备份后被其他程序改动过或因断电损坏，不能用这个备份还原，"
    "Data.qpk没有被改动";
constexpr char kShorter[] =
    "Data.qpk比备份时短，可能它被截短了，也可能这个备份是另一份装了更多补丁的Data.qpk的"
    "备份，不能用这个备份还原，Data.qpk没有被改动";
constexpr char kDamaged[] = "备份文件不完整或已损坏，Data.qpk没有被改动";

// A backup file's bytes of this archive image, as vpatch backup writes it.
Bytes backupOfImage(const Bytes& archive) {
  MemoryFileSystem memory;
  memory.put(archivePath("/other"), archive);
  const BackupResult r = backupArchive("/other", "/other.backup", ExistingTarget::Keep, memory);
  EXPECT_EQ(r.write, BackupWrite::Written);
  return *memory.get("/other.backup");
}

// Each refusal: what is changed after the backup (of the archive as it was, one patch
// installed since), the exit code, the text, and the archive left as it was.
TEST_F(BackupRestore, RefusesWithItsReasonAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(Bytes& archive, Bytes& backup)> change;
    int exitCode;
    const char* text;
  };
  const size_t dataAt = static_cast<size_t>(recordOffset(60));
  const auto flip = [](Bytes& b, size_t at) { b[at] ^= 0x20; };
  // A copy of the game with these patches installed, and its backup.
  const auto backupOfCopy = [&](const std::vector<std::string>& patches) {
    writeFile(archive_, original_);
    for (const std::string& patch : patches) EXPECT_LE(install(patch).exitCode, 1);
    EXPECT_EQ(backup({"--force"}).exitCode, 0);
    return readFile(saved_);
  };
  const std::vector<Case> cases = {
      {"a data byte", [&](Bytes& a, Bytes&) { flip(a, dataAt + 4000); }, 10, kChanged},
      {"the last data byte", [&](Bytes& a, Bytes&) { flip(a, original_.size() - 1); }, 10,
       kChanged},
      {"the header", [&](Bytes& a, Bytes&) { flip(a, 10); }, 10, kChanged},
      {"a name", [&](Bytes& a, Bytes&) { flip(a, static_cast<size_t>(recordOffset(7)) + 1); }, 10,
       kChanged},
      {"a record's trailer",
       [&](Bytes& a, Bytes&) { flip(a, static_cast<size_t>(recordOffset(7)) + 290); }, 10,
       kChanged},
      {"a backup of another copy with other patches installed",
       [&](Bytes&, Bytes& b) { b = backupOfCopy({"two.patch"}); }, 10, kChanged},
      {"the archive cut below L", [&](Bytes& a, Bytes&) { a.resize(original_.size() - 1); }, 10,
       kShorter},
      {"the archive cut inside its index",
       [&](Bytes& a, Bytes&) { a.resize(static_cast<size_t>(recordOffset(30)) + 100); }, 10,
       kShorter},
      {"a backup of another copy with more patches installed",
       [&](Bytes&, Bytes& b) {
         b = backupOfCopy({"one.patch", "two.patch"});
       },
       10, kShorter},
      {"another archive's backup",
       [&](Bytes& a, Bytes&) {
         std::vector<TestRecord> others;
         for (int k = 0; k < 60; ++k) others.push_back({"x" + std::to_string(k), k, k, k});
         a = archiveBytes(others, Bytes(a.begin() + static_cast<int64_t>(dataAt), a.end()));
       },
       10, kAnotherArchive},
      {"another record count", [&](Bytes& a, Bytes&) { a[kEntryCountOffset] = 59; }, 10,
       kAnotherArchive},
      // Longer than this archive: the names, not the length, tell what it is.
      {"a larger game's backup",
       [&](Bytes&, Bytes& b) {
         std::vector<TestRecord> others;
         for (int k = 0; k < 90; ++k) others.push_back({"big" + std::to_string(k), 60000, k, k});
         b = backupOfImage(archiveBytes(others, Bytes(60000, 0x44)));
       },
       10, kAnotherArchive},
      {"another count, the archive cut inside its index",
       [&](Bytes& a, Bytes&) {
         a[kEntryCountOffset] = 59;
         a.resize(static_cast<size_t>(recordOffset(30)));
       },
       10, kAnotherArchive},
      {"the backup cut to nothing", [](Bytes&, Bytes& b) { b.clear(); }, 9, kDamaged},
      {"the backup cut in its header", [](Bytes&, Bytes& b) { b.resize(20); }, 9, kDamaged},
      {"the backup cut in its index", [](Bytes&, Bytes& b) { b.resize(b.size() / 2); }, 9,
       kDamaged},
      {"the backup cut by one byte", [](Bytes&, Bytes& b) { b.pop_back(); }, 9, kDamaged},
      {"the backup one byte longer", [](Bytes&, Bytes& b) { b.push_back(0); }, 9, kDamaged},
      {"a byte of the backup's length", [&](Bytes&, Bytes& b) { flip(b, 17); }, 9, kDamaged},
      {"a byte of a saved field",
       [&](Bytes&, Bytes& b) { flip(b, 32 + static_cast<size_t>(recordOffset(3) + kNameSize)); }, 9,
       kDamaged},
      {"a byte of the data checksum", [&](Bytes&, Bytes& b) { flip(b, b.size() - 20); }, 9,
       kDamaged},
      {"a saved field pointing past L, resealed",
       [&](Bytes&, Bytes& b) {
         storeInt32(b.data() + 32 + recordOffset(3) + kNameSize, 2147483632);
         resealBackup(b);
       },
       9, kDamaged},
      {"the backup is no file",
       [&](Bytes&, Bytes&) {
         std::filesystem::remove(saved_);
         std::filesystem::create_directory(saved_);
       },
       9, "未能读取备份文件，Data.qpk没有被改动"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(saved_);
    writeFile(archive_, original_);
    ASSERT_EQ(backup().exitCode, 0);
    ASSERT_EQ(install("one.patch").exitCode, 1);
    Bytes archive = readFile(archive_);
    Bytes saved = readFile(saved_);
    c.change(archive, saved);
    writeFile(archive_, archive);
    if (std::filesystem::is_regular_file(saved_)) writeFile(saved_, saved);
    const VpatchRun dry = restore({"--dry-run", "--json"});
    EXPECT_EQ(dry.exitCode, c.exitCode) << dry.err;
    const VpatchRun refused = restore();
    EXPECT_EQ(refused.exitCode, c.exitCode) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.substr(0, term(c.text).size()), term(c.text)) << refused.err;
    EXPECT_NE(refused.err.find("vpatch restore: "), std::string::npos) << "no reason given";
    EXPECT_EQ(readFile(archive_), archive);
  }
}

TEST_F(BackupRestore, WaitForAnInstallHoldingTheLock) {
  ASSERT_EQ(backup().exitCode, 0);
  ASSERT_EQ(install("two.patch").exitCode, 0);
  const Bytes installed = readFile(archive_);
  FileHandle holder = openFile(archive_);
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);
  const VpatchRun restored = restore();
  EXPECT_EQ(restored.exitCode, 7);
  EXPECT_EQ(restored.err, term("另一个程序正在安装补丁，请稍后再试\n"));
  EXPECT_EQ(restore({"--dry-run"}).exitCode, 7);
  EXPECT_EQ(backup({"--force"}).exitCode, 7);
  EXPECT_EQ(readFile(archive_), installed);
}

TEST_F(BackupRestore, BackupKeepsInstallsOutAndLetsReadersShare) {
  FileHandle reader = openFile(archive_, OpenMode::ReadOnly);
  InstallLock shared(reader, InstallLockMode::Shared);
  ASSERT_EQ(shared.acquire(), LockResult::Taken);
  // Another backup shares it; an install waits for it.
  EXPECT_EQ(backup().exitCode, 0);
  EXPECT_EQ(install("two.patch").exitCode, 7);
  EXPECT_EQ(readFile(archive_), original_);
}

TEST_F(BackupRestore, BackupNeverReplacesWithoutForceNorTheArchiveAtAll) {
  writeFile(saved_, std::string("keep me"));
  const VpatchRun kept = backup();
  EXPECT_EQ(kept.exitCode, 2);
  EXPECT_NE(kept.err.find("--force (-f) moves it to " + saved_ + ".~1~"), std::string::npos)
      << kept.err;
  EXPECT_EQ(readFile(saved_), toBytes("keep me"));
  EXPECT_EQ(backup({"-f"}).exitCode, 0);
  EXPECT_EQ(std::filesystem::file_size(saved_), 64u + 54u + 304u * 60u);
  EXPECT_EQ(readFile(saved_ + ".~1~"), toBytes("keep me"));

  const VpatchRun self = runVpatch({"backup", "--dir", game_, "-o", archive_, "--force"});
  EXPECT_EQ(self.exitCode, 2);
  EXPECT_NE(self.err.find("is Data.qpk itself"), std::string::npos) << self.err;
  EXPECT_EQ(readFile(archive_), original_);
  // No temporary file is left beside either.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(saved_).parent_path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// The output is -o, --output as in every command; --out, its first name, still works.
TEST_F(BackupRestore, OutputTakesEachOfItsSpellings) {
  for (const char* spelling : {"-o", "--output", "--out"}) {
    SCOPED_TRACE(spelling);
    std::filesystem::remove(saved_);
    const VpatchRun run = runVpatch({"backup", "--dir", game_, spelling, saved_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::filesystem::file_size(saved_), 64u + 54u + 304u * 60u);
  }
}

// A FIFO or a device at the backup's name is never replaced, --force or not, and the
// archive is not read for it; a symbolic link is replaced itself with --force, never the
// file it points at (Windows lets only administrators make one, so natively only).
TEST_F(BackupRestore, BackupReplacesOnlyRegularFilesAndLinksThemselves) {
  std::vector<std::string> targets = {kNullDevice};
  if (makeFifo(dir_.file("fifo.backup"))) targets.push_back(dir_.file("fifo.backup"));
  for (const std::string& target : targets) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(target + (force ? ", --force" : ""));
      std::vector<std::string> args = {"backup", "--dir", game_, "-o", target};
      if (force) args.push_back("--force");
      const VpatchRun run = runVpatch(args);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.err, "vpatch backup: " + target + ": is not a regular file; nothing written\n");
    }
  }
  if (targets.size() > 1) {
    EXPECT_TRUE(std::filesystem::is_fifo(dir_.file("fifo.backup")));
  }
  if (kPathSeparator != '/') return;
  writeFile(dir_.file("theirs.txt"), std::string("theirs"));
  std::filesystem::create_symlink("theirs.txt", saved_);
  EXPECT_EQ(backup().exitCode, 2);
  EXPECT_EQ(backup({"-f"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(saved_));
  EXPECT_EQ(readFile(dir_.file("theirs.txt")), toBytes("theirs"));
  EXPECT_EQ(restore().exitCode, 0);
  EXPECT_EQ(readFile(archive_), original_);
}

// An archive without records round-trips; one shorter than its index (E stated larger
// than the file holds) or than its record count is no archive a backup could restore:
// refused, exit 4, no backup written.
TEST_F(BackupRestore, SmallArchivesRoundTripOrAreRefused) {
  const struct Case {
    Bytes archive;
    int backupExit;
  } cases[] = {
      {archiveBytes(9, {{"m0", 60, 1, 1}, {"m3", 60, 1, 1}}, toBytes("xy")), 4},
      {archiveBytes(0, {}, toBytes("DATA")), 0},
      {Bytes(30, 0x41), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.size());
    std::filesystem::remove(saved_);
    writeFile(archive_, c.archive);
    const VpatchRun saved = backup();
    EXPECT_EQ(saved.exitCode, c.backupExit) << saved.err;
    if (c.backupExit != 0) {
      EXPECT_FALSE(std::filesystem::exists(saved_));
      EXPECT_EQ(readFile(archive_), c.archive);
      continue;
    }
    static_cast<void>(install("one.patch"));
    const VpatchRun restored = restore();
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(readFile(archive_), c.archive);
  }
}

// docs/CLI.md's sample game cut short, as a copy killed half-way leaves it: backup
// refuses it with its own text and the reason; a backup an earlier vpatch made of one, or
// one forged with L at its index's end, is refused by restore over the whole archive.
TEST_F(BackupRestore, ACopyCutShortIsNeitherBackedUpNorRestoredOver) {
  writeSampleGame(game_, dir_.file("sample.patch"));
  const Bytes sample = readFile(archive_);
  const auto cut = [&](int64_t n) { return Bytes(sample.begin(), sample.begin() + n); };
  const struct Refused {
    const char* what;
    Bytes archive;
    const char* reason;
  } refused[] = {
      {"empty", {}, "0 bytes, shorter than the header and record count (54 bytes)"},
      {"cut inside its header", cut(40), "40 bytes, shorter than the header and record count"},
      {"cut inside its index", cut(600),
       "the index of 4 records ends at byte 1270, past the end at 600"},
      {"cut inside its data", cut(3500), "record 3 points at 4000, past the end at 3500"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    writeFile(archive_, c.archive);
    const VpatchRun run = backup({"--force"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, term("Data.qpk不完整，比它的索引所记的短，不能备份\n").size()),
              term("Data.qpk不完整，比它的索引所记的短，不能备份\n"))
        << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no backup written"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(saved_));
    EXPECT_EQ(readFile(archive_), c.archive);
    // The install reads it by its rules, as before: none of the patch's names is there.
    EXPECT_EQ(install("one.patch").exitCode, 1);
    writeFile(archive_, c.archive);
  }

  const auto oldBackup = [](const Bytes& copy, int64_t saved) {
    return sealedBackup(static_cast<int64_t>(copy.size()),
                        Bytes(copy.begin(), copy.begin() + saved),
                        Bytes(copy.begin() + saved, copy.end()));
  };
  const struct Forged {
    const char* what;
    Bytes backup;
    const char* reason;
  } forged[] = {
      {"of an empty copy", oldBackup({}, 0), "0 bytes, shorter than the header and record count"},
      {"of a copy cut inside its header", oldBackup(cut(40), 40), "40 bytes, shorter than"},
      {"of a copy cut inside its data", oldBackup(cut(3500), 1270),
       "record 3 points at 4000, past the end at 3500"},
      {"with L at its index's end", oldBackup(cut(1270), 1270),
       "record 1 points at 2000, past the end at 1270"},
  };
  for (const Forged& c : forged) {
    SCOPED_TRACE(c.what);
    writeFile(archive_, sample);
    ASSERT_EQ(runVpatch({"install", "--dir", game_, dir_.file("sample.patch")}).exitCode, 0);
    const Bytes installed = readFile(archive_);
    writeFile(saved_, c.backup);
    EXPECT_EQ(restore({"--dry-run"}).exitCode, 9);
    const VpatchRun run = restore();
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.err.substr(0, term(kDamaged).size()), term(kDamaged)) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(readFile(archive_), installed);
  }
}

// Once a command has completed an install cut short (上次中断的补丁安装已完成), a
// refusal later in the same run says that nothing more was written, never that Data.qpk
// was not changed: in Chinese and in the reason line.
TEST_F(BackupRestore, ARefusalAfterACompletionSaysNothingMoreWasWritten) {
  const std::string nothingMore = "补完上次中断的安装后没有再改动Data.qpk";
  const struct Case {
    const char* what;
    std::function<VpatchRun()> run;
    int exitCode;
    std::string text;  // its first line, ending in nothingMore
  } cases[] = {
      {"restore with a backup of another copy",
       [&] {
         std::vector<TestRecord> others;
         for (int k = 0; k < 60; ++k) others.push_back({"x" + std::to_string(k), k, k, k});
         writeFile(saved_, backupOfImage(archiveBytes(others, Bytes(30000, 0x44))));
         return restore();
       },
       10,
       "这个备份不是这个Data.qpk的备份，可能是别的游戏目录或别的游戏版本的备份，"
       "请检查游戏目录和备份文件，"},
      // Seen only once the archive is compared: its values for m3, which the install
      // rewrote, spell the journal's mark.
      {"restore with a forged backup",
       [&] {
         Bytes b = readFile(saved_);
         uint8_t* field = b.data() + 32 + recordOffset(3) + kNameSize;
         std::memcpy(field + 4, "QPKJRNL2", 8);
         resealBackup(b);
         writeFile(saved_, b);
         return restore();
       },
       9, "备份文件不完整或已损坏，"},
      {"an install none of whose names is there", [&] { return install("nomatch.patch"); }, 1,
       "补丁未安装，"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(archive_, original_);
    ASSERT_EQ(backup({"--force"}).exitCode, 0);
    ASSERT_EQ(interruptInstall(game_, dir_.file("two.patch")).status,
              InstallStatus::RecordWriteFailed);
    const VpatchRun run = c.run();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(term("上次中断的补丁安装已完成\n")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(term(c.text + nothingMore + "\n")), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(term("没有被改动")), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("left as it was"), std::string::npos) << run.err;
    if (c.exitCode != 1) {
      EXPECT_NE(run.err.find("nothing more was written"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace vardelm::test
