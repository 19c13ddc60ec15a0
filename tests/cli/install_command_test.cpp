// vpatch install takes the install directory from --dir for one run, else from the
// Config.ini that the window keeps beside the program, and never changes that file.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/terminal.h"
#include "core/format/archive_format.h"
#include "core/install/install_outcome.h"
#include "core/text/cp936.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"
#include "tests/settings/fakes.h"
#include "tests/settings/ini_cases.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace vardelm {
namespace {

using test::archiveBytes;
using test::patchBytes;
using test::toBytes;

struct InstallRun {
  int exitCode;
  std::string err;
};

using AddCommand = cli::Command (*)(CLI::App&, const RememberedDirectory&);

// A vpatch command in this process (install unless told), with what it printed to stderr.
InstallRun runInstallCommand(const RememberedDirectory& remembered, std::vector<std::string> args,
                             AddCommand add = cli::addInstallCommand,
                             const char* name = "install") {
  CLI::App app;
  app.require_subcommand(1);
  const cli::Command command = add(app, remembered);
  args.insert(args.begin(), {"vpatch", name});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int code = cli::kExitUsage;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    code = command();
  } catch (const CLI::ParseError&) {
  }
  ::testing::internal::GetCapturedStdout();
  return {code, ::testing::internal::GetCapturedStderr()};
}

// A game folder whose archive holds member X, and a patch that replaces it.
class GameFolder {
 public:
  explicit GameFolder(const std::string& name = "game")
      : path_(root_.text() + kPathSeparator + name) {
    std::filesystem::create_directory(std::filesystem::path(path_));
    test::writeFile(archivePath(path_), archiveBytes({{"X", 1, 2, 3}}));
    test::writeFile(patch(), patchBytes(1, toBytes("NEW"), "X|0|7|8\r\n"));
  }
  const std::string& path() const { return path_; }
  std::string patch() const { return root_.file("New.patch"); }
  bool patched() const { return test::recordAt(test::readFile(archivePath(path_)), 0).valueA == 7; }

 private:
  test::TempDir root_;
  std::string path_;
};

class InstallCommand : public ::testing::Test {
 protected:
  void remember(const Text& directory) {
    store.values[{configFilePath(), kDirSection, kDirKey}] = directory;
  }
  Text remembered() { return store.values[{configFilePath(), kDirSection, kDirKey}]; }
  InstallRun runInstall(std::vector<std::string> args) {
    return runInstallCommand(rememberedDirectory, std::move(args));
  }
  test::FakeProfileStore store;
  RememberedDirectory rememberedDirectory{store, configFilePath()};
};

TEST_F(InstallCommand, UsesTheRememberedDirectory) {
  GameFolder game;
  remember(game.path());
  EXPECT_EQ(runInstall({game.patch()}).exitCode, cli::kExitInstalled);
  EXPECT_TRUE(game.patched());
  EXPECT_EQ(store.writes, 0);
}

TEST_F(InstallCommand, DirIsForThisRunOnly) {
  GameFolder game;
  GameFolder other;
  remember(other.path());
  EXPECT_EQ(runInstall({"--dir", game.path(), game.patch()}).exitCode, cli::kExitInstalled);
  EXPECT_TRUE(game.patched());
  EXPECT_FALSE(other.patched());
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(remembered(), other.path());
}

// A script's empty variable is refused, not read as "no --dir": the remembered game is
// left alone.
TEST_F(InstallCommand, AnEmptyDirIsRefusedRatherThanTheRememberedOneUsed) {
  GameFolder game;
  remember(game.path());
  EXPECT_EQ(runInstall({"--dir", "", game.patch()}).exitCode, cli::kExitUsage);
  EXPECT_FALSE(game.patched());
  EXPECT_EQ(remembered(), game.path());
}

TEST_F(InstallCommand, WithoutAnyDirectoryItSaysHowToGiveOne) {
  GameFolder game;
  for (const bool emptyValue : {false, true}) {
    if (emptyValue) remember("");
    const InstallRun run = runInstall({game.patch()});
    EXPECT_EQ(run.exitCode, cli::kExitUsage);
    // The player's line, then the file it looked in.
    EXPECT_EQ(run.err.rfind(cli::forTerminal(texts::kNoGameFolder) +
                                "\nvpatch install: " + configFilePath() + ": ",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("--dir"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(game.patched());
  EXPECT_EQ(store.writes, 0);
}

// list reads the same folder as install when --dir is not given, and says the same when
// there is none.
TEST_F(InstallCommand, ListUsesTheRememberedDirectoryToo) {
  GameFolder game;
  GameFolder other;
  const auto list = [&](std::vector<std::string> args) {
    return runInstallCommand(rememberedDirectory, std::move(args), cli::addListCommand, "list");
  };
  const InstallRun none = list({});
  EXPECT_EQ(none.exitCode, cli::kExitUsage);
  EXPECT_NE(none.err.find("vpatch list: " + configFilePath()), std::string::npos) << none.err;

  remember(game.path());
  EXPECT_EQ(list({}).exitCode, cli::kExitSuccess);
  std::filesystem::remove(std::filesystem::path(archivePath(game.path())));
  // Without its archive the remembered folder was the one read, not the other.
  EXPECT_EQ(list({}).exitCode, cli::kExitArchiveNotOpened);
  EXPECT_EQ(list({"--dir", other.path()}).exitCode, cli::kExitSuccess);
  EXPECT_EQ(store.writes, 0);
}

TEST_F(InstallCommand, RememberedDirectoryIsCodePage936) {
  if (kPathSeparator != '/') GTEST_SKIP() << "on Windows the text is the path";
  // 游戏 in the file system's UTF-8, remembered as its code page 936 bytes.
  GameFolder game(u8"\u6e38\u620f");
  const auto remembered = utf8ToCp936(game.path());
  ASSERT_TRUE(remembered.has_value());
  ASSERT_NE(*remembered, game.path());
  remember(*remembered);
  EXPECT_EQ(runInstall({game.patch()}).exitCode, cli::kExitInstalled);
  EXPECT_TRUE(game.patched());

  // Bytes that are not code page 936 name no folder.
  remember("/tmp/\x81");
  EXPECT_EQ(runInstall({game.patch()}).exitCode, cli::kExitUsage);
}

// The real program, copied into a folder with a Config.ini beside it.
TEST(InstallCommandProgram, ReadsConfigIniBesideItself) {
  const std::string vpatch = kPathSeparator == '/' ? "vpatch" : "vpatch.exe";
  test::TempDir bin;
  const std::string copy = bin.file(vpatch);
  std::filesystem::copy_file(programDirectory() + kPathSeparator + vpatch, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  GameFolder game;

  EXPECT_EQ(test::runToEnd(copy, {"install", game.patch()}, test::Millis(60000)), cli::kExitUsage);
  EXPECT_FALSE(std::filesystem::exists(bin.file("Config.ini")));

  const std::string config = bin.file("Config.ini");
  ASSERT_TRUE(platformProfileStore().write(config, kDirSection, kDirKey, game.path()));
  const Bytes before = test::readFile(config);
  EXPECT_EQ(test::runToEnd(copy, {"install", game.patch()}, test::Millis(60000)),
            cli::kExitInstalled);
  EXPECT_TRUE(game.patched());
  EXPECT_EQ(test::readFile(config), before);
}

// A relative folder in Config.ini is beside the program, as in the window, never in the
// shell's current folder; Config.ini keeps it as written.
TEST(InstallCommandProgram, RelativeRememberedDirectoryIsBesideTheProgram) {
  const std::string vpatch = kPathSeparator == '/' ? "vpatch" : "vpatch.exe";
  const Bytes archive = archiveBytes({{"X", 1, 2, 3}});
  const Bytes patch = patchBytes(1, toBytes("NEW"), "X|0|7|8\r\n");
  for (const char* relative : {".", "game"}) {
    SCOPED_TRACE(relative);
    test::TempDir bin;
    const std::string copy = bin.file(vpatch);
    std::filesystem::copy_file(programDirectory() + kPathSeparator + vpatch, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string meant = bin.text() + kPathSeparator + relative;
    std::filesystem::create_directories(std::filesystem::path(meant));
    test::writeFile(archivePath(meant), archive);
    const std::string config = bin.file("Config.ini");
    ASSERT_TRUE(platformProfileStore().write(config, kDirSection, kDirKey, relative));
    const Bytes before = test::readFile(config);

    // The shell stands in another folder that holds a game of the same layout.
    test::TempDir shell;
    const std::string decoy = shell.text() + kPathSeparator + relative;
    std::filesystem::create_directories(std::filesystem::path(decoy));
    test::writeFile(archivePath(decoy), archive);
    test::writeFile(shell.file("New.patch"), patch);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(shell.path());
    const int code =
        test::runToEnd(copy, {"install", shell.file("New.patch")}, test::Millis(60000));
    std::filesystem::current_path(cwd);

    EXPECT_EQ(code, cli::kExitInstalled);
    EXPECT_EQ(test::recordAt(test::readFile(archivePath(meant)), 0).valueA, 7);
    EXPECT_EQ(test::readFile(archivePath(decoy)), archive);
    EXPECT_EQ(test::readFile(config), before);
  }
}

}  // namespace
}  // namespace vardelm
