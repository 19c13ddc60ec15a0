// vpatch backup and restore without a file named, as the two batch files beside
// vpatch.exe run them: backups under new names in the folder beside the program, the
// restore finding this archive's backups there (one taken, several chosen or refused),
// and --force never losing a backup.
#include "cli/backup_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/format/archive_format.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

const std::string kBackupSize = std::to_string(64 + 54 + 304 * 40);

class BackupFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(textPath(game_));
    std::vector<TestRecord> records;
    for (int k = 0; k < 40; ++k) records.push_back({"m" + std::to_string(k), 1000 + k, k, k});
    writeFile(archive_, archiveBytes(records, Bytes(5000, 0x5A)));
    original_ = readFile(archive_);
    writeFile(dir_.file("one.patch"), patchBytes(2, Bytes(3000, 0x62), "m3|0|1|1\r\nm7|9|2|2\r\n"));
    writeFile(dir_.file("two.patch"), patchBytes(1, Bytes(200, 0x63), "m9|0|4|4\r\n"));
  }

  VpatchRun run(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--dir", game_});
    return vpatch_.run(args);
  }
  void install(const std::string& patch) const {
    ASSERT_EQ(run({"install", dir_.file(patch)}).exitCode, 0) << patch;
  }
  std::string folder() const { return vpatch_.folder().file(term("备份")); }
  // The backups in the folder beside the program, by name.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(textPath(folder()))) return names;
    for (const auto& e : std::filesystem::directory_iterator(textPath(folder())))
      names.push_back(pathText(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string inFolder(const std::string& name) const { return folder() + kPathSeparator + name; }

  VpatchCopy vpatch_;
  TempDir dir_;
  std::string game_ = dir_.file("game");
  std::string archive_ = archivePath(game_);
  Bytes original_;
};

TEST_F(BackupFolder, WithoutOutputEachBackupGetsANewNameBesideTheProgram) {
  for (int k = 1; k <= 3; ++k) {
    const VpatchRun b = run({"backup"});
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const std::vector<std::string> names = backups();
    ASSERT_EQ(names.size(), static_cast<size_t>(k));
    // The newest is the one the output names.
    const size_t at = b.out.find(term("备份文件："));
    ASSERT_NE(at, std::string::npos) << b.out;
    const std::string path =
        b.out.substr(at + term("备份文件：").size(),
                     b.out.find(term("，大小")) - at - term("备份文件：").size());
    EXPECT_EQ(b.out, term("Data.qpk已备份，用 vpatch restore 可还原到现在的样子\n备份文件：") +
                         path + term("，大小 ") + kBackupSize + term(" 字节\n"));
    EXPECT_TRUE(std::filesystem::exists(textPath(path))) << path;
    EXPECT_EQ(path.substr(0, folder().size() + 1), folder() + kPathSeparator);
    for (const std::string& name : names) EXPECT_TRUE(cli::timeInBackupName(name)) << name;
    EXPECT_NE(b.err.find("wrote " + path + ": " + kBackupSize + " bytes"), std::string::npos)
        << b.err;
  }
  EXPECT_EQ(readFile(archive_), original_);
}

TEST_F(BackupFolder, OutputMakesItsFoldersAndRefusesAFolderInChinese) {
  const std::string deep =
      dir_.file("a") + kPathSeparator + term("新 文件夹") + kPathSeparator + "x.backup";
  const VpatchRun made = run({"backup", "-o", deep});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(std::filesystem::file_size(textPath(deep)), std::stoul(kBackupSize));

  writeFile(dir_.file("file.bin"), std::string("a file"));
  struct Case {
    const char* title;
    std::string out;
    int code;
    std::string first;  // the Chinese line before the English one
  };
  const Case cases[] = {
      {"a folder", dir_.file("a"), 2, "-o 后面是一个文件夹，请写出备份文件的名字，或者不写 -o"},
      {"a folder ending in its separator", dir_.file("a") + kPathSeparator, 2,
       "-o 后面是一个文件夹，请写出备份文件的名字，或者不写 -o"},
      {"a file where a folder should be made",
       dir_.file("file.bin") + kPathSeparator + "sub" + kPathSeparator + "x.backup", 6,
       "无法创建备份文件夹，备份没有写"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const VpatchRun r = run({"backup", "-o", c.out});
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), term(c.first + "\n")) << r.err;
    EXPECT_NE(r.err.find("vpatch backup: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(dir_.file("file.bin")), toBytes("a file"));
}

// The old backup stays beside under FILE.~N~, moved before the new one is put in place;
// one that holds the same bytes as the new one is just replaced.
TEST_F(BackupFolder, ForceKeepsAnOlderBackupAndReplacesOnlyTheSameOne) {
  const std::string saved = dir_.file("Data.qpk.backup");
  ASSERT_EQ(run({"backup", "-o", saved}).exitCode, 0);
  const Bytes first = readFile(saved);
  install("one.patch");
  const VpatchRun second = run({"backup", "-o", saved, "--force"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(readFile(saved + ".~1~"), first);
  EXPECT_NE(second.out.find(term("原来的同名备份文件已改名为：") + saved + ".~1~\n"),
            std::string::npos)
      << second.out;
  const Bytes after = readFile(saved);
  EXPECT_NE(after, first);

  // Unchanged archive: the same backup again, no pile.
  const VpatchRun again = run({"backup", "-o", saved, "-f"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out.find(term("原来的")), std::string::npos) << again.out;
  EXPECT_EQ(readFile(saved), after);
  EXPECT_FALSE(std::filesystem::exists(textPath(saved + ".~2~")));

  // ~1~ is taken: the next free number.
  install("two.patch");
  ASSERT_EQ(run({"backup", "-o", saved, "-f"}).exitCode, 0);
  EXPECT_EQ(readFile(saved + ".~1~"), first);
  EXPECT_EQ(readFile(saved + ".~2~"), after);

  // Each kept backup still restores its own state.
  ASSERT_EQ(run({"restore", saved + ".~1~"}).exitCode, 0);
  EXPECT_EQ(readFile(archive_), original_);
}

TEST_F(BackupFolder, RestoreWithoutAFileTakesTheOnlyBackupOfThisArchive) {
  const VpatchRun none = run({"restore"});
  EXPECT_EQ(none.exitCode, 9);
  EXPECT_EQ(none.err.substr(0, none.err.find('\n') + 1),
            term("备份文件夹里没有这个Data.qpk的备份，Data.qpk没有被改动\n"))
      << none.err;

  ASSERT_EQ(run({"backup"}).exitCode, 0);
  // Neither another game's backup nor a file that is none is one of this archive's.
  std::filesystem::create_directory(textPath(dir_.file("other")));
  writeFile(archivePath(dir_.file("other")), archiveBytes({{"x", 1, 2, 3}}, Bytes(10, 1)));
  ASSERT_EQ(
      vpatch_.run({"backup", "--dir", dir_.file("other"), "-o", inFolder("other.backup")}).exitCode,
      0);
  writeFile(inFolder("notes.txt"), std::string("not a backup"));
  install("one.patch");
  install("two.patch");
  // The dry run's JSON stays a document alone: the backup taken is named on stderr.
  const VpatchRun dry = run({"restore", "--dry-run", "--json"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(nlohmann::json::parse(dry.out)["recordsChanged"], 3);
  EXPECT_NE(dry.err.find(term("用这个备份还原：")), std::string::npos) << dry.err;
  const VpatchRun restored = run({"restore"});
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(restored.out.substr(0, term("用这个备份还原：").size()), term("用这个备份还原："))
      << restored.out;
  EXPECT_NE(restored.out.find(term("Data.qpk已还原到备份时的样子\n已去掉 ")), std::string::npos)
      << restored.out;
  EXPECT_EQ(readFile(archive_), original_);
}

// Several backups of this archive: never one the player did not choose. Outside a
// console (a script, a pipe) the restore lists them, newest first, with what each would
// undo, and refuses.
TEST_F(BackupFolder, RestoreWithoutAFileListsSeveralAndChoosesNoneOutsideAConsole) {
  std::filesystem::create_directories(textPath(folder()));
  const std::string older = inFolder("Data.qpk-20260101-080000.backup");
  const std::string newer = inFolder("Data.qpk-20260101-080000-2.backup");
  const std::string renamed = inFolder("mine.bak");
  ASSERT_EQ(run({"backup", "-o", older}).exitCode, 0);
  install("one.patch");
  ASSERT_EQ(run({"backup", "-o", newer}).exitCode, 0);
  ASSERT_EQ(run({"backup", "-o", renamed}).exitCode, 0);  // dated by its file's time: now
  install("two.patch");
  const Bytes installed = readFile(archive_);
  const VpatchRun r = run({"restore"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  const size_t first = r.err.find(renamed), second = r.err.find(newer), third = r.err.find(older);
  ASSERT_NE(third, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            term("这个Data.qpk有多个备份，请指定用哪一个还原，Data.qpk没有被改动\n"));
  EXPECT_NE(r.err.find("  3  2026-01-01 08:00:00  " + older + "\n     " + term("将去掉 ") +
                       std::to_string(installed.size() - original_.size()) +
                       term(" 字节，改回 3 个文件的索引\n")),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Run 'vpatch restore --help' for more information.\n"), std::string::npos);
  EXPECT_EQ(readFile(archive_), installed);
}

// A backup taken after the installs says 无需还原: the others beside it are named, the one
// made before them among them.
TEST_F(BackupFolder, NothingToRestoreNamesTheOtherBackupsBesideIt) {
  const std::string before = dir_.file("before.backup"), after = dir_.file("after.backup");
  ASSERT_EQ(run({"backup", "-o", before}).exitCode, 0);
  install("one.patch");
  ASSERT_EQ(run({"backup", "-o", after}).exitCode, 0);
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "--dry-run" : "restore");
    std::vector<std::string> args{"restore", after};
    if (dry) args.push_back("--dry-run");
    const VpatchRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = term(
        "Data.qpk与备份时相同，无需还原\n同一文件夹里还有这个Data.qpk的其他备份，"
        "如果这个备份是在装补丁之后做的，请改用更早的备份：\n");
    EXPECT_EQ(r.out.substr(0, text.size()), text) << r.out;
    EXPECT_NE(r.out.find(before + "\n     " + term("将去掉 ")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(after), std::string::npos) << r.out;
  }
  // The one made before the installs takes them away.
  ASSERT_EQ(run({"restore", before}).exitCode, 0);
  EXPECT_EQ(readFile(archive_), original_);
}

TEST(BackupNames, HoldTheTimeAndANumber) {
  std::tm t{};
  t.tm_year = 127;
  t.tm_mon = 0;
  t.tm_mday = 3;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(cli::backupName(t, 1), "Data.qpk-20270103-140509.backup");
  EXPECT_EQ(cli::backupName(t, 12), "Data.qpk-20270103-140509-12.backup");
  for (int n : {1, 2, 12}) {
    const auto back = cli::timeInBackupName(cli::backupName(t, n));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shown, "2027-01-03 14:05:09");
    EXPECT_EQ(back->number, n);
  }
  for (const char* other :
       {"Data.qpk.backup", "Data.qpk-20270103-14050.backup", "Data.qpk-20270103-140509-.backup",
        "Data.qpk-20270103-140509-0.backup", "Data.qpk-20270103-140509.bak",
        "data.qpk-20270103-140509.backup", "Data.qpk-2027010x-140509.backup"})
    EXPECT_FALSE(cli::timeInBackupName(other)) << other;
}

TEST(BackupNames, ParentFolderOfAPath) {
  const std::string s(1, kPathSeparator);
  EXPECT_EQ(cli::parentFolder("x.backup"), "");
  EXPECT_EQ(cli::parentFolder("a" + s + "b" + s + "x"), "a" + s + "b");
  EXPECT_EQ(cli::parentFolder(s + "x"), s);
  if (kPathSeparator == '\\') {
    EXPECT_EQ(cli::parentFolder("D:\\x.backup"), "D:\\");
    EXPECT_EQ(cli::parentFolder("D:/a/x.backup"), "D:/a");
    // 表 is B1 ED and 乗 81 5C in code page 936: a second byte 5C is no separator.
    EXPECT_EQ(cli::parentFolder("D:\\a\\\x81\x5C"), "D:\\a");
  } else {
    EXPECT_EQ(cli::parentFolder("D:\\x"), "");
  }
}

}  // namespace
}  // namespace vardelm::test
