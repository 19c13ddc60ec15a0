// An install cut short after its journal reached the disk, as vpatch meets it: repair
// completes it, list and inspect say it is pending, install completes it first; and each
// says when another install holds the archive's lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/install_lock.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"

namespace vardelm::test {
namespace {

using nlohmann::json;

class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(game_);
    std::vector<TestRecord> records;
    for (int k = 0; k < 50; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
    writeFile(archive_, archiveBytes(records, Bytes(3000, 0x61)));
    original_ = readFile(archive_);
    writeFile(first_, patchBytes(3, Bytes(5000, 0x62), "m3|0|1|1\r\nm20|10|2|2\r\nm44|20|3|3\r\n"));
    writeFile(second_, patchBytes(1, Bytes(100, 0x63), "m20|5|9|9\r\n"));
  }

  // Installs the first patch until its first record write fails: payload and journal
  // are on the disk, no record is rewritten.
  void interrupt() {
    const InstallResult r = interruptInstall(game_, first_);
    ASSERT_EQ(r.status, InstallStatus::RecordWriteFailed);
    ASSERT_EQ(r.installedCount, 0);
  }

  Bytes completed() const { return fullyPatched(original_, *readPatch(first_)); }

  TempDir dir_;
  std::string game_ = dir_.file("game");
  std::string archive_ = archivePath(game_);
  std::string first_ = dir_.file("first.patch");
  std::string second_ = dir_.file("second.patch");
  Bytes original_;
};

TEST_F(Interrupted, RepairCompletesItOnceAndSaysSo) {
  interrupt();
  const VpatchRun repaired = runVpatch({"repair", "--dir", game_});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_EQ(repaired.out, term("上次中断的补丁安装已完成\n"));
  EXPECT_EQ(repaired.err, "");
  EXPECT_EQ(readFile(archive_), completed());

  const VpatchRun again = runVpatch({"repair", "--dir", game_});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, term("没有中断的补丁安装，无需修复\n"));
  EXPECT_EQ(readFile(archive_), completed());
}

TEST_F(Interrupted, RepairRefusesWhatItCannotDo) {
  interrupt();
  const Bytes left = readFile(archive_);
  const VpatchRun missing = runVpatch({"repair", "--dir", dir_.file("nowhere")});
  EXPECT_EQ(missing.exitCode, 4);
  // The install's text, and the system's reason after it.
  const std::string said = term("未能打开Data.qpk，请查看安装目录是否正确\nvpatch repair: ") +
                           archivePath(dir_.file("nowhere")) + ": ";
  EXPECT_EQ(missing.err.substr(0, said.size()), said);
  EXPECT_GT(missing.err.size(), said.size() + 1) << "no reason after the text";

  FileHandle holder = openFile(archive_);
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);
  const VpatchRun busy = runVpatch({"repair", "--dir", game_});
  EXPECT_EQ(busy.exitCode, 7);
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(busy.err, term("另一个程序正在安装补丁，请稍后再试\n"));
  EXPECT_EQ(readFile(archive_), left);
}

TEST_F(Interrupted, ListAndInspectSayItIsPendingAndWhenAnInstallRuns) {
  const json clean = json::parse(runVpatch({"list", "--dir", game_, "--json"}).out);
  EXPECT_EQ(clean["interruptedInstall"], false);
  EXPECT_EQ(clean["installRunning"], false);

  interrupt();
  const VpatchRun listed = runVpatch({"list", "--dir", game_, "--json"});
  EXPECT_EQ(listed.exitCode, 0);
  const json list = json::parse(listed.out);
  EXPECT_EQ(list["interruptedInstall"], true);
  EXPECT_EQ(list["installRunning"], false);
  const VpatchRun plain = runVpatch({"list", "--dir", game_});
  EXPECT_NE(plain.out.find("Interrupted install pending"), std::string::npos) << plain.out;
  const VpatchRun dry = runVpatch({"inspect", second_, "--dir", game_});
  EXPECT_NE(dry.out.find("Interrupted install pending: vpatch repair, or the next install, "
                         "completes it\nThe dry run shows the archive as the install will find "
                         "it, with the interrupted install completed first\n"),
            std::string::npos)
      << dry.out;

  // The dry run sees the archive as the install will once it has completed the first.
  const VpatchRun inspected = runVpatch({"inspect", second_, "--dir", game_, "--json"});
  EXPECT_EQ(inspected.exitCode, 0) << inspected.err;
  const json install = json::parse(inspected.out)["install"];
  EXPECT_EQ(install["interruptedInstall"], true);
  EXPECT_EQ(install["archiveLength"], completed().size());
  EXPECT_EQ(install["rewrites"], json::parse(R"([{"record": 20, "entry": 0}])"));

  {
    FileHandle holder = openFile(archive_);
    InstallLock lock(holder);
    ASSERT_EQ(lock.acquire(), LockResult::Taken);
    // A journal under a held lock is the running install's own, not one to repair.
    const json listedRunning = json::parse(runVpatch({"list", "--dir", game_, "--json"}).out);
    EXPECT_EQ(listedRunning["installRunning"], true);
    EXPECT_EQ(listedRunning["interruptedInstall"], false);
    const VpatchRun plainRunning = runVpatch({"list", "--dir", game_});
    EXPECT_EQ(plainRunning.out.find("Interrupted install pending"), std::string::npos);
    EXPECT_NE(plainRunning.out.find("An install is writing this archive now"), std::string::npos);
    const VpatchRun inspectRunning = runVpatch({"inspect", second_, "--dir", game_, "--json"});
    EXPECT_EQ(inspectRunning.exitCode, 7);
    const json running = json::parse(inspectRunning.out);
    EXPECT_EQ(running["install"]["installRunning"], true);
    EXPECT_EQ(running["install"]["interruptedInstall"], false);
    EXPECT_EQ(running["install"]["outcome"], "anotherInstall");
    // Looking never took the lock from its holder.
    EXPECT_TRUE(lock.held());
  }
  {
    // A restore holds the byte after the lock's too: the reader names it.
    FileHandle holder = openFile(archive_);
    InstallLock restore(holder, InstallLockMode::Exclusive, kRestoreLockOffset);
    InstallLock lock(holder);
    ASSERT_EQ(restore.acquire(), LockResult::Taken);
    ASSERT_EQ(lock.acquire(), LockResult::Taken);
    for (const VpatchRun& looked :
         {runVpatch({"list", "--dir", game_}), runVpatch({"inspect", second_, "--dir", game_})}) {
      EXPECT_NE(looked.out.find("A restore is writing this archive now"), std::string::npos)
          << looked.out;
      EXPECT_EQ(looked.out.find("An install is writing"), std::string::npos);
    }
  }
  // Reading changed nothing: still pending.
  EXPECT_EQ(json::parse(runVpatch({"list", "--dir", game_, "--json"}).out)["interruptedInstall"],
            true);
}

TEST_F(Interrupted, TheNextInstallCompletesItFirst) {
  interrupt();
  const VpatchRun installed = runVpatch({"install", "--dir", game_, second_});
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(installed.out, term("安装成功\n"));
  EXPECT_EQ(installed.err, term("上次中断的补丁安装已完成\n"));
  EXPECT_EQ(readFile(archive_), fullyPatched(completed(), *readPatch(second_)));
}

// A journal damaged after the install was cut short (here one byte of a block image) can
// be neither completed nor ignored: repair, list, inspect and install all say so, and
// nothing is written.
TEST_F(Interrupted, ADamagedJournalIsReportedAndNeverWritten) {
  interrupt();
  Bytes damaged = readFile(archive_);
  damaged[damaged.size() - 200] ^= 0x01;
  writeFile(archive_, damaged);
  const std::string said =
      "Data.qpk末尾的补丁安装记录已损坏，上次中断的安装无法完成，其索引可"
      "能只改写了一部分，请恢复备份或重新安装游戏\n";
  const std::string advice =
      "Data.qpk ends in the damaged journal of an install cut short: its records may be half "
      "rewritten. Restore a backup or reinstall the game.\n";

  const VpatchRun repaired = runVpatch({"repair", "--dir", game_});
  EXPECT_EQ(repaired.exitCode, 8);
  EXPECT_EQ(repaired.out, "");
  // Told as the install tells it: the text, then the reason after the command's name,
  // naming the archive (never the patch an install was given).
  EXPECT_EQ(repaired.err, term(said) + "vpatch repair: " + archive_ + ": " + advice);

  const VpatchRun listed = runVpatch({"list", "--dir", game_, "--json"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(json::parse(listed.out)["damagedJournal"], true);
  EXPECT_EQ(json::parse(listed.out)["interruptedInstall"], false);
  const VpatchRun plain = runVpatch({"list", "--dir", game_});
  EXPECT_NE(plain.out.find(advice), std::string::npos) << plain.out;

  const VpatchRun inspected = runVpatch({"inspect", second_, "--dir", game_, "--json"});
  EXPECT_EQ(inspected.exitCode, 8);
  const json install = json::parse(inspected.out)["install"];
  EXPECT_EQ(install["damagedJournal"], true);
  EXPECT_EQ(install["outcome"], "journalDamaged");
  EXPECT_EQ(install["rewrites"], json::array());

  const VpatchRun installed = runVpatch({"install", "--dir", game_, second_});
  EXPECT_EQ(installed.exitCode, 8);
  EXPECT_EQ(installed.err, term(said) + "vpatch install: " + archive_ + ": " + advice);
  EXPECT_EQ(readFile(archive_), damaged);

  // An archive with no journal at all says so in the same field.
  writeFile(archive_, original_);
  EXPECT_EQ(json::parse(runVpatch({"list", "--dir", game_, "--json"}).out)["damagedJournal"],
            false);
}

// For a player whose journal really is damaged and who has no backup: repair --discard
// says what it means, then cuts off only what lies past the damaged trailer's L + M; the
// records that journal covered stay as they are (here none was rewritten yet). Where the
// trailer's L, M and J do not add up to the file's length it cuts nothing, exit 8 as
// without it; another install holding the lock, it waits for nothing and cuts nothing.
TEST_F(Interrupted, RepairDiscardCutsADamagedJournalOffAtItsTrailersLengths) {
  interrupt();
  Bytes damaged = readFile(archive_);
  damaged[damaged.size() - 200] ^= 0x01;
  const std::string said =
      "Data.qpk末尾的补丁安装记录已损坏，上次中断的安装无法完成，其索引可"
      "能只改写了一部分，请恢复备份或重新安装游戏\n";

  Bytes longer = damaged;
  longer.push_back('x');
  writeFile(archive_, longer);
  const VpatchRun misplaced = runVpatch({"repair", "--discard", "--dir", game_});
  EXPECT_EQ(misplaced.exitCode, 8);
  EXPECT_EQ(misplaced.out, "");
  EXPECT_EQ(misplaced.err.find(term(said)), 0u) << misplaced.err;
  EXPECT_EQ(readFile(archive_), longer);

  writeFile(archive_, damaged);
  {
    FileHandle holder = openFile(archive_);
    InstallLock lock(holder);
    ASSERT_EQ(lock.acquire(), LockResult::Taken);
    const VpatchRun busy = runVpatch({"repair", "--discard", "--dir", game_});
    EXPECT_EQ(busy.exitCode, 7);
    EXPECT_EQ(busy.out, "");
    EXPECT_EQ(readFile(archive_), damaged);
  }

  const VpatchRun discarded = runVpatch({"repair", "--discard", "--dir", game_});
  EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
  EXPECT_EQ(discarded.out, term("正在删除Data.qpk末尾损坏的补丁安装记录：上次中断的安装不会再补完，"
                                "它的索引可能一直只改写了一部分\n"));
  EXPECT_EQ(discarded.err, "");
  Bytes kept = original_;
  const Bytes payload = payloadOf(*readPatch(first_));
  kept.insert(kept.end(), payload.begin(), payload.end());
  EXPECT_EQ(readFile(archive_), kept);

  // Nothing is left to repair or discard, and patches install again.
  const VpatchRun again = runVpatch({"repair", "--discard", "--dir", game_});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, term("没有中断的补丁安装，无需修复\n"));
  const VpatchRun installed = runVpatch({"install", "--dir", game_, second_});
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(readFile(archive_), fullyPatched(kept, *readPatch(second_)));

  // A journal that is whole is completed, with the switch or without.
  writeFile(archive_, original_);
  interrupt();
  const VpatchRun completedRun = runVpatch({"repair", "--discard", "--dir", game_});
  EXPECT_EQ(completedRun.exitCode, 0) << completedRun.err;
  EXPECT_EQ(completedRun.out, term("上次中断的补丁安装已完成\n"));
  EXPECT_EQ(readFile(archive_), completed());
}

}  // namespace
}  // namespace vardelm::test
