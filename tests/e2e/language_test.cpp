// The window under any language for non-Unicode programs. The whole suite also runs
// under the ANSI code pages of English (1252) and Japanese (932) Windows (CMakeLists.txt);
// these cases are the paths that only the program's own code page 936 edge gets right:
// Chinese folders under any of them, and folders that code page 936 itself cannot write.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/install/install_outcome.h"
#include "tests/e2e/scenario.h"
#include "ui/control_ids.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

// Names code page 936 has no bytes for: Thai, and Korean syllables.
constexpr wchar_t kThaiName[] = L"\u0E44\u0E17\u0E22";
constexpr wchar_t kKoreanName[] = L"\uAC8C\uC784";
// The euro sign, which the system's code page 936 table writes as the single byte 0x80.
constexpr wchar_t kEuroName[] = L"\u4EF7\u683C\u20AC";

void writeWideFile(const std::wstring& path, const Bytes& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw DriverError("cannot write " + utf8FromWide(path));
}

void makeWideFolder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr))
    throw DriverError("cannot make the folder " + utf8FromWide(path));
}

// The run really has the ANSI code page it was started for, so passing here under
// en_US or ja_JP means the window works there.
TEST(Language, AnsiCodePageIsTheOneTheRunAsksFor) {
  const char* locale = std::getenv("VARDELM_WINE_LC_ALL");
  const std::string name = locale ? locale : "zh_CN";
  const UINT expected = name.rfind("en_US", 0) == 0   ? 1252
                        : name.rfind("ja_JP", 0) == 0 ? 932
                                                      : 936;
  EXPECT_EQ(GetACP(), expected) << name;
}

// A folder with a Chinese name, chosen on the first run: the box shows it, Config.ini
// holds its code page 936 bytes, the install goes into it, and the next start reads it
// back. The same bytes under every language.
TEST_F(EndToEnd, ChineseFolderIsChosenRememberedAndInstalledInto) {
  const std::string game = makeFolder(gameDir() + "\\仙剑奇侠传");
  const Bytes original = test::archiveBytes(gameRecords(), toBytes("member data of the game"));
  test::writeFile(game + "\\Data.qpk", original);
  const Bytes payload = toBytes("TEXT");
  const std::string patch = download("补丁.patch", patchOf({{"readme.txt", 0, 7, 8}}, payload));

  {
    App& a = start();
    a.pressInstall();
    a.waitForFolderBrowser().choose(game);
    EXPECT_EQ(a.editText(), game);
    const Bytes config = readFile(configPath());
    EXPECT_EQ(config, toBytes(configBytes(game)));
    // 仙剑奇侠传 is CF C9 BD A3 C6 E6 CF C0 B4 AB in code page 936.
    EXPECT_NE(std::string(config.begin(), config.end())
                  .find("\\\xCF\xC9\xBD\xA3\xC6\xE6\xCF\xC0\xB4\xAB\r\n"),
              std::string::npos);

    a.waitForOpenDialog().choose(patch);
    EXPECT_EQ(a.answerMessageBox().text, "安装成功");
    a.waitUntilInstallEnabled();
    EXPECT_EQ(readFile(game + "\\Data.qpk"),
              patchedArchive(original, {{4, {"", 0, 7, 8}}}, payload));
    PostMessageW(a.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(a.waitForExit(), 0u);
  }
  App& again = start();
  EXPECT_EQ(again.editText(), game);
}

// A folder the program cannot name in its own texts is refused like an item without a
// file-system path (the computer node): the box empties, Config.ini keeps what it had,
// and no path with a stand-in character is ever saved.
TEST_F(EndToEnd, FolderCodePage936CannotWriteIsLikeAnItemWithoutAPath) {
  remember(gameDir());
  const Bytes config = readFile(configPath());
  for (const wchar_t* name : {kThaiName, kKoreanName, kEuroName}) {
    const std::wstring folder = wide(gameDir()) + L"\\" + name;
    SCOPED_TRACE(utf8FromWide(folder));
    makeWideFolder(folder);
    App& a = start();
    EXPECT_EQ(a.editText(), gameDir());
    a.pressSelect();
    a.waitForFolderBrowser().chooseWide(folder);
    EXPECT_EQ(a.editText(), "");
    EXPECT_EQ(readFile(configPath()), config);
    EXPECT_TRUE(a.dialogs().empty());
  }
}

// The same first run, from 安装: nothing is saved and no job starts.
TEST_F(EndToEnd, FirstRunWithAFolderCodePage936CannotWriteStartsNothing) {
  const std::wstring folder = wide(gameDir()) + L"\\" + kThaiName;
  makeWideFolder(folder);
  App& a = start();
  a.pressInstall();
  a.waitForFolderBrowser().chooseWide(folder);
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(a.editText(), "");
  EXPECT_FALSE(exists(configPath()));
}

// A patch in such a folder: the Open dialog's answer cannot become a path of the
// program, so the dialog counts as failed (打开补丁失败) and the archive is left alone.
TEST_F(EndToEnd, PatchInAFolderCodePage936CannotWriteIsAFailedDialog) {
  const Bytes original = writeArchive(gameRecords());
  remember(gameDir());
  for (const wchar_t* name : {kThaiName, kEuroName}) {
    const std::wstring folder = wide(downloadsDir()) + L"\\" + name;
    SCOPED_TRACE(utf8FromWide(folder));
    makeWideFolder(folder);
    const std::wstring patch = folder + L"\\v1.patch";
    writeWideFile(patch, patchOf({{"readme.txt", 0, 1, 2}}, toBytes("R")));
    App& a = start();
    a.pressInstall();
    a.waitForOpenDialog().chooseWide(patch);
    const MessageBoxContent box = a.answerMessageBox();
    EXPECT_EQ(box.title, texts::kInfoTitle);
    EXPECT_EQ(box.text, texts::kPatchUnreadable);
    a.waitUntilInstallEnabled();
    EXPECT_EQ(readFile(archivePath()), original);
  }
}

// A program whose path is longer than 260 bytes in code page 936 but within the
// system's limit in characters finds the Config.ini beside it, not one in a folder
// above.
TEST_F(EndToEnd, ProgramDeepInChineseFoldersUsesTheConfigIniBesideIt) {
  std::string folder = programDir();
  while (folder.size() < 300) folder = makeFolder(folder + "\\补丁工具的文件夹");
  ASSERT_LT(wide(folder + "\\Config.ini").size(), static_cast<size_t>(MAX_PATH));
  const std::string program = folder + "\\QuorvelPatcher.exe";
  ASSERT_TRUE(CopyFileW(wide(patcherPath()).c_str(), wide(program).c_str(), FALSE));
  test::writeFile(folder + "\\Config.ini", configBytes(gameDir()));

  App a(program, programDir());
  EXPECT_EQ(a.editText(), gameDir());
  a.pressSelect();
  const std::string other = makeFolder(gameDir() + "\\另一个");
  a.waitForFolderBrowser().choose(other);
  EXPECT_EQ(readFile(folder + "\\Config.ini"), toBytes(configBytes(other)));
  EXPECT_FALSE(exists(programDir() + "\\Config.ini"));
}

// A program in a folder that code page 936 cannot write cannot name its Config.ini:
// it says so and ends, instead of looking for one somewhere else.
TEST_F(EndToEnd, ProgramInAFolderCodePage936CannotWriteRefusesToStart) {
  const std::wstring folder = wide(programDir()) + L"\\" + kThaiName;
  makeWideFolder(folder);
  const std::wstring program = folder + L"\\QuorvelPatcher.exe";
  ASSERT_TRUE(CopyFileW(wide(patcherPath()).c_str(), program.c_str(), FALSE));

  App a(program, folder);
  const HWND box = a.waitForMessageBox(kStartTimeout);
  const MessageBoxContent content = a.readMessageBox(box);
  EXPECT_EQ(content.title, texts::kErrorTitle);
  EXPECT_EQ(content.text, texts::kProgramPathUnusable);
  a.pressOk(box);
  EXPECT_EQ(a.waitForExit(), 1u);
  EXPECT_FALSE(exists(programDir() + "\\Config.ini"));
}

}  // namespace
}  // namespace vardelm::e2e
