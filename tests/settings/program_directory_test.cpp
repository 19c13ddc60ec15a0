// The program's folder and the path of Config.ini.
#include "settings/program_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/settings_backend.h"

namespace vardelm {
namespace {

TEST(ProgramDirectory, FolderOfAProgramPath) {
  struct Case {
    const char* path;
    char separator;
    bool doubleByte;
    const char* folder;
  };
  const Case cases[] = {
      {"D:\\Games\\Client\\QuorvelPatcher.exe", '\\', true, "D:\\Games\\Client"},
      // In a drive root the folder is the drive alone.
      {"C:\\QuorvelPatcher.exe", '\\', true, "C:"},
      // 乗 is 81 5C: its second byte is no separator, in the file name or a folder name.
      {"C:\\Games\\\x81\x5C.exe", '\\', true, "C:\\Games"},
      {"C:\\\x81\x5C\\QuorvelPatcher.exe", '\\', true, "C:\\\x81\x5C"},
      {"C:\\\x81\x5C\x81\x5C", '\\', true, "C:"},
      {"QuorvelPatcher.exe", '\\', true, ""},
      // Natively the path is the file system's bytes (UTF-8), searched byte by byte:
      // in 中 (E4 B8 AD) followed by '/', pairing bytes would swallow the separator.
      {"/opt/\xE4\xB8\xAD/vpatch", '/', false, "/opt/\xE4\xB8\xAD"},
      {"/vpatch", '/', false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folderOfPath(c.path, c.separator, c.doubleByte), c.folder);
  }
}

TEST(ProgramDirectory, IsTheFolderOfThisProgram) {
  const Text& folder = programDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), kPathSeparator);
  EXPECT_EQ(&programDirectory(), &folder);  // worked out once
  // This test program lies in that folder.
  const Text self = platformProgramPath();
  EXPECT_EQ(self.substr(0, folder.size() + 1), folder + kPathSeparator);
  EXPECT_EQ(self.find(kPathSeparator, folder.size() + 1), Text::npos);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(self)));
}

TEST(ProgramDirectory, ConfigFileLiesBesideTheProgram) {
  EXPECT_EQ(configFilePath(), programDirectory() + kPathSeparator + "Config.ini");
}

// A remembered directory that is relative names a folder beside the program, wherever
// the current directory has moved; an absolute one is taken as it is.
TEST(ProgramDirectory, RelativeDirectoryIsResolvedAgainstTheProgramsFolder) {
  struct Case {
    const char* directory;
    const char* folder;
    PathStyle style;
    const char* path;
  };
  const PathStyle W = PathStyle::Windows;
  const PathStyle P = PathStyle::Posix;
  const Case cases[] = {
      {".", "D:\\Tools\\Patcher", W, "D:\\Tools\\Patcher\\."},
      {"game", "D:\\Tools\\Patcher", W, "D:\\Tools\\Patcher\\game"},
      {"..\\游戏", "D:\\Tools\\Patcher", W, "D:\\Tools\\Patcher\\..\\游戏"},
      {"game", "C:", W, "C:\\game"},  // a program in the root of a drive
      {"game", "\\\\server\\share\\tools", W, "\\\\server\\share\\tools\\game"},
      // Absolute: unchanged.
      {"E:\\Games\\Vardelm", "D:\\Tools", W, "E:\\Games\\Vardelm"},
      {"e:/Games", "D:\\Tools", W, "e:/Games"},
      {"\\\\server\\share\\game", "D:\\Tools", W, "\\\\server\\share\\game"},
      {"\\\\?\\D:\\game", "D:\\Tools", W, "\\\\?\\D:\\game"},
      // Rooted without a drive: the program's drive or share, not the current one.
      {"\\Games", "D:\\Tools", W, "D:\\Games"},
      {"/Games", "D:\\Tools", W, "D:/Games"},
      {"\\Games", "\\\\server\\share\\tools", W, "\\\\server\\share\\Games"},
      // 乗 (81 5C) in the share's name: its second byte is no separator.
      {"\\Games", "\\\\server\\\x81\x5C\\tools", W, "\\\\server\\\x81\x5C\\Games"},
      // A drive without a separator: the program's folder on its own drive, else the
      // root of that drive.
      {"d:game", "D:\\Tools", W, "D:\\Tools\\game"},
      {"D:", "D:\\Tools", W, "D:\\Tools"},
      {"E:game", "D:\\Tools", W, "E:\\game"},
      // Natively only a leading / makes a path absolute.
      {".", "/opt/vardelm", P, "/opt/vardelm/."},
      {"game", "/opt/vardelm", P, "/opt/vardelm/game"},
      {"/srv/games/vardelm", "/opt/vardelm", P, "/srv/games/vardelm"},
      {"C:\\Games", "/opt/vardelm", P, "/opt/vardelm/C:\\Games"},
      // An empty directory names no folder: it stays empty, never the program's folder.
      {"", "D:\\Tools", W, ""},
      {"", "/opt/vardelm", P, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " in " + c.folder);
    EXPECT_EQ(resolveAgainstFolder(c.directory, c.folder, c.style), c.path);
  }
}

}  // namespace
}  // namespace vardelm
