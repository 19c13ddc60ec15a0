// The world a test puts the program in: a scratch folder holding a copy of the program
// (with or without a Config.ini), a game folder with a Data.qpk, and patch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/text/bytes.h"
#include "tests/e2e/app_driver.h"
#include "tests/support/fixtures.h"

namespace vardelm::e2e {

// One member of a patch: its manifest line.
struct Member {
  std::string name;
  int32_t payloadOffset;
  int32_t valueA;
  int32_t valueB;
};

// The manifest text of these members: name|offset|A|B, CR LF after each line.
std::string manifestOf(const std::vector<Member>& members);
// A patch file's bytes holding these members and this payload.
Bytes patchOf(const std::vector<Member>& members, const Bytes& payload);

// Config.ini as the program writes it for a directory: [目录] CR LF 安装目录=dir CR LF.
std::string configBytes(const std::string& directory);

// The archive after a complete install: each listed record (by index) rewritten from its
// member, the payload appended at the old end.
Bytes patchedArchive(const Bytes& original, const std::map<int, Member>& rewrites,
                     const Bytes& payload);

// The path of the program the tests drive, as Windows names it.
std::string patcherPath();
// A path of the build machine as Windows (Wine) names it.
std::string buildPath(std::string path);

// Every test starts from a fresh scratch folder:
//   <scratch>\补丁工具\QuorvelPatcher.exe   the program, and its Config.ini when a test
//                                            writes one
//   <scratch>\游戏 Vardelm\                 the game folder
//   <scratch>\下载\                         where the user keeps downloaded patches
// and the program is started with <scratch> as its current directory.
class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd();

  std::string programDir() const { return programDir_; }
  std::string gameDir() const { return gameDir_; }
  std::string downloadsDir() const { return downloadsDir_; }
  std::string configPath() const { return programDir_ + "\\Config.ini"; }
  std::string archivePath() const { return gameDir_ + "\\Data.qpk"; }
  std::string exePath() const { return programDir_ + "\\" + exeName_; }

  // Puts another copy of the program beside the first, under another name, and makes
  // it the one start() runs.
  void useProgramName(const std::string& name);
  // Writes Config.ini remembering this directory.
  void remember(const std::string& directory);
  // Writes the game's archive and gives its bytes.
  Bytes writeArchive(const std::vector<test::TestRecord>& records);
  // Writes a file in the downloads folder and gives its path.
  std::string download(const std::string& name, const Bytes& bytes);

  App& start();
  // Starts the program with one argument, as Explorer starts it for a file.
  App& start(const std::wstring& argument);
  App& app() { return *app_; }

  // Makes a folder (code page 936 name) and gives its path.
  static std::string makeFolder(const std::string& path);
  static bool exists(const std::string& path);
  // The names of the files and folders in a folder, sorted.
  static std::vector<std::string> filesIn(const std::string& folder);

 private:
  test::TempDir scratch_;
  std::string root_;
  std::string programDir_;
  std::string gameDir_;
  std::string downloadsDir_;
  std::string exeName_ = "QuorvelPatcher.exe";
  std::unique_ptr<App> app_;
};

// The archive most tests use: five members, two of them in sub-folders, one with a
// double-byte name.
std::vector<test::TestRecord> gameRecords();

}  // namespace vardelm::e2e
