// Choosing the game's folder: the first run, 选择, and what Config.ini holds afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/e2e/scenario.h"
#include "ui/control_ids.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

constexpr char kPrompt[] = "请选择Vardelm的安装目录";

TEST_F(EndToEnd, FirstRunAsksForTheFolderThenStartsTheInstall) {
  const Bytes original = writeArchive(gameRecords());
  App& a = start();
  EXPECT_EQ(a.editText(), "");

  a.pressInstall();
  FolderBrowser browser = a.waitForFolderBrowser();
  EXPECT_EQ(browser.prompt(), kPrompt);
  // While the browser is up no window of the program takes input.
  EXPECT_FALSE(IsWindowEnabled(a.window()));
  EXPECT_TRUE(a.dialogs().size() == 1) << "the install must not start before a folder is known";

  browser.choose(gameDir());
  EXPECT_EQ(a.editText(), gameDir());
  const Bytes config = readFile(configPath());
  EXPECT_EQ(config, toBytes(configBytes(gameDir())));
  // [目录] CR LF 安装目录= in code page 936.
  ASSERT_GE(config.size(), 17u);
  EXPECT_EQ(Bytes(config.begin(), config.begin() + 17),
            toBytes("\x5B\xC4\xBF\xC2\xBC\x5D\r\n\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC="));
  EXPECT_TRUE(IsWindowEnabled(a.window()));

  // The job has started: it asks for the patch.
  OpenDialog open = a.waitForOpenDialog();
  EXPECT_FALSE(a.installEnabled());
  open.cancel();
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(readFile(archivePath()), original);
}

TEST_F(EndToEnd, FirstRunCancelledBrowserStartsNothingAndSavesNothing) {
  App& a = start();
  a.pressInstall();
  a.waitForFolderBrowser().cancel();
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << "no Open dialog and no box without a folder";
  EXPECT_EQ(a.editText(), "");
  EXPECT_FALSE(exists(configPath()));
  EXPECT_TRUE(IsWindowEnabled(a.window()));
}

TEST_F(EndToEnd, SelectSavesTheChosenFolderOverTheRememberedOne) {
  const std::string other = makeFolder(gameDir() + "\\第二个");
  remember(gameDir());
  App& a = start();

  a.pressSelect();
  FolderBrowser browser = a.waitForFolderBrowser();
  EXPECT_EQ(browser.prompt(), kPrompt);
  EXPECT_FALSE(IsWindowEnabled(a.window()));
  browser.choose(other);

  EXPECT_EQ(a.editText(), other);
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes(other)));
  EXPECT_TRUE(IsWindowEnabled(a.window()));
  EXPECT_TRUE(a.dialogs().empty()) << "选择 starts no install";
}

TEST_F(EndToEnd, TheRootOfADriveKeepsItsBackslash) {
  remember(gameDir());
  App& a = start();
  a.pressSelect();
  a.waitForFolderBrowser().choose("C:\\");
  EXPECT_EQ(a.editText(), "C:\\");
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes("C:\\")));
}

// The computer node has no file-system path: the browser's answer is empty, as after
// Cancel.
TEST_F(EndToEnd, ChoosingTheComputerIsLikeCancel) {
  remember(gameDir());
  const Bytes config = readFile(configPath());
  App& a = start();
  a.pressSelect();
  a.waitForFolderBrowser().chooseComputer();
  EXPECT_EQ(a.editText(), "");
  EXPECT_EQ(readFile(configPath()), config);
}

TEST_F(EndToEnd, FirstRunChoosingTheComputerStartsNothing) {
  App& a = start();
  a.pressInstall();
  a.waitForFolderBrowser().chooseComputer();
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(a.editText(), "");
  EXPECT_FALSE(exists(configPath()));
}

TEST_F(EndToEnd, SelectThenCancelEmptiesTheBoxButKeepsConfigIni) {
  const Bytes original = writeArchive(gameRecords());
  remember(gameDir());
  const Bytes config = readFile(configPath());
  App& a = start();
  ASSERT_EQ(a.editText(), gameDir());

  a.pressSelect();
  a.waitForFolderBrowser().cancel();
  EXPECT_EQ(a.editText(), "");
  EXPECT_EQ(readFile(configPath()), config);

  // The held folder is gone, so 安装 reads the remembered one again, without asking and
  // without showing it.
  const Bytes payload = toBytes("NEWMAP");
  const std::string patch = download("town.patch", patchOf({{"maps\\town.map", 0, 7, 8}}, payload));
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, "提示");
  EXPECT_EQ(box.text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_EQ(a.editText(), "");
  EXPECT_EQ(readFile(archivePath()), patchedArchive(original, {{1, {"", 0, 7, 8}}}, payload));
  EXPECT_EQ(readFile(configPath()), config);
}

TEST_F(EndToEnd, TextTypedIntoTheBoxIsIgnored) {
  const Bytes original = writeArchive(gameRecords());
  remember(gameDir());
  App& a = start();

  const std::string typed = "C:\\nowhere";
  sendMessage(a.control(ui::kDirectoryEditId), WM_SETTEXT, 0,
              reinterpret_cast<LPARAM>(wide(typed).c_str()));
  const Bytes payload = toBytes("X");
  const std::string patch = download("readme.patch", patchOf({{"readme.txt", 0, 1, 2}}, payload));
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  EXPECT_EQ(a.answerMessageBox().text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_EQ(a.editText(), typed);
  EXPECT_EQ(readFile(archivePath()), patchedArchive(original, {{4, {"", 0, 1, 2}}}, payload));
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes(gameDir())));
}

// What the program makes of the Config.ini it finds at start.
struct ConfigCase {
  const char* name;
  const char* config;  // GAME stands for the game folder
  bool remembered;     // the box shows the game folder, else it is empty
};

const ConfigCase kConfigCases[] = {
    {"EmptyValue", "[目录]\r\n安装目录=\r\n", false},
    {"KeyInAnotherSection", "[其他]\r\n安装目录=GAME\r\n", false},
    {"AmongOtherSections", "[其他]\r\n键=值\r\n[目录]\r\n安装目录=GAME\r\n[更多]\r\nx=1\r\n", true},
};

class ConfigAtStart : public EndToEnd, public ::testing::WithParamInterface<ConfigCase> {
 protected:
  std::string configText() const {
    std::string text = GetParam().config;
    const size_t at = text.find("GAME");
    if (at != std::string::npos) text.replace(at, 4, gameDir());
    return text;
  }
};

// An empty or missing value counts as no folder: 安装 asks for one. A remembered one is
// shown, and 安装 goes straight to the Open dialog.
TEST_P(ConfigAtStart, DecidesWhetherInstallAsksForTheFolder) {
  test::writeFile(configPath(), configText());
  App& a = start();
  EXPECT_EQ(a.editText(), GetParam().remembered ? gameDir() : "");
  a.pressInstall();
  if (GetParam().remembered) {
    a.waitForOpenDialog().cancel();
  } else {
    a.waitForFolderBrowser().cancel();
  }
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(readFile(configPath()), toBytes(configText())) << "nothing was chosen or saved";
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigAtStart, ::testing::ValuesIn(kConfigCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Choosing a folder changes only its own key: the other sections stay as they were.
TEST_F(EndToEnd, SavingKeepsTheOtherSections) {
  const std::string other = makeFolder(gameDir() + "\\新");
  test::writeFile(configPath(),
                  "[其他]\r\n键=值\r\n[目录]\r\n安装目录=" + gameDir() + "\r\n[更多]\r\nx=1\r\n");
  App& a = start();
  a.pressSelect();
  a.waitForFolderBrowser().choose(other);
  EXPECT_EQ(readFile(configPath()),
            toBytes("[其他]\r\n键=值\r\n[目录]\r\n安装目录=" + other + "\r\n[更多]\r\nx=1\r\n"));
}

// Once held, the folder is used from memory: Config.ini is not read again, nor written.
TEST_F(EndToEnd, HeldFolderIsUsedWithoutConfigIni) {
  const Bytes original = writeArchive(gameRecords());
  remember(gameDir());
  App& a = start();
  ASSERT_TRUE(DeleteFileW(wide(configPath()).c_str()));

  const Bytes payload = toBytes("T");
  const std::string patch = download("t.patch", patchOf({{"maps\\town.map", 0, 3, 4}}, payload));
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  EXPECT_EQ(a.answerMessageBox().text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_EQ(readFile(archivePath()), patchedArchive(original, {{1, {"", 0, 3, 4}}}, payload));
  EXPECT_FALSE(exists(configPath()));
}

// A relative folder in Config.ini lies beside the program. The Open dialog moves the
// current directory to the patch's folder, which holds a game of the same layout: every
// install still patches the one beside the program, and the box and Config.ini keep the
// text as written.
TEST_F(EndToEnd, RelativeFolderStaysBesideTheProgramAfterAnOpenDialogElsewhere) {
  const std::string meant = makeFolder(programDir() + "\\游戏");
  const std::string decoy = makeFolder(downloadsDir() + "\\游戏");
  const Bytes original = test::archiveBytes(gameRecords(), toBytes("member data"));
  test::writeFile(meant + "\\Data.qpk", original);
  test::writeFile(decoy + "\\Data.qpk", original);
  remember("游戏");
  const Bytes config = readFile(configPath());
  App& a = start();
  EXPECT_EQ(a.editText(), "游戏");

  Bytes expected = original;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Bytes payload = toBytes(round == 0 ? "A" : "B");
    const Member member{"maps\\town.map", 0, 10 + round, 20 + round};
    const std::string patch =
        download("r" + std::to_string(round) + ".patch", patchOf({member}, payload));
    a.pressInstall();
    OpenDialog open = a.waitForOpenDialog();
    open.openFolder(downloadsDir());
    open.choose(patch.substr(downloadsDir().size() + 1));
    EXPECT_EQ(a.answerMessageBox().text, "安装成功");
    a.waitUntilInstallEnabled();
    expected = patchedArchive(expected, {{1, member}}, payload);
    EXPECT_EQ(readFile(meant + "\\Data.qpk"), expected);
    EXPECT_EQ(readFile(decoy + "\\Data.qpk"), original);
    EXPECT_EQ(a.editText(), "游戏");
    EXPECT_EQ(readFile(configPath()), config);
  }
}

// 选择 then Cancel while a job's Open dialog is up empties the folder the job is about to
// read. An empty folder is no path: a Data.qpk at the root of the drive is left alone,
// and the job says the archive did not open.
TEST_F(EndToEnd, FolderEmptiedDuringTheOpenDialogPatchesNoArchiveAtTheDriveRoot) {
  const Bytes original = writeArchive(gameRecords());
  remember(gameDir());
  const std::string root = programDir().substr(0, 2) + "\\Data.qpk";
  ASSERT_FALSE(exists(root)) << utf8(root) << " is left from another run";
  test::writeFile(root, original);
  struct Remove {
    std::string path;
    ~Remove() { DeleteFileA(path.c_str()); }
  } removeRoot{root};
  const std::string patch = download("p.patch", patchOf({{"readme.txt", 0, 5, 6}}, toBytes("P")));
  App& a = start();

  a.pressInstall();
  OpenDialog open = a.waitForOpenDialog();
  a.pressSelect();
  a.waitForFolderBrowser().cancel();
  EXPECT_EQ(a.editText(), "");
  open.choose(patch);
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, "未能打开Data.qpk，请查看安装目录是否正确");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(readFile(root), original);
  EXPECT_EQ(readFile(archivePath()), original);
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes(gameDir())));
}

}  // namespace
}  // namespace vardelm::e2e
