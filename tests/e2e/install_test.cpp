// Pressing 安装: the Open dialog, the progress bar, the boxes that close each job, and
// the archive's bytes afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/e2e/scenario.h"
#include "ui/control_ids.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

constexpr char kInfo[] = "提示";
constexpr char kInstalled[] = "安装成功";

// Installs the patch through the window and expects the one "c错误" box of an archive
// that does not open; the job then ends with 安装 enabled and the bar where it was.
void expectArchiveNotOpened(App& a, const std::string& patch) {
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, "未能打开Data.qpk，请查看安装目录是否正确");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(a.progress(), 0);
}

// Open-dialog controls as Wine builds them.
constexpr int kFileNameComboId = 0x47C;
constexpr int kFilterComboId = 0x470;
constexpr int kLookInComboId = 0x471;

class Install : public EndToEnd {
 protected:
  void SetUp() override {
    original_ = writeArchive(gameRecords());
    remember(gameDir());
  }
  Bytes archive() const { return readFile(archivePath()); }

  Bytes original_;
};

TEST_F(Install, WholePatchFillsTheBarAndSaysOnlyInstalled) {
  const Bytes payload = toBytes("INI.PNGPNG.OGG");
  const std::vector<Member> members = {
      {"config\\startup.ini", 0, 101, 102},
      {"ui\\界面.png", 4, 201, 202},
      {"music\\theme.ogg", 10, 301, 302},
  };
  const std::string patch = download("v1.1.patch", patchOf(members, payload));
  App& a = start();

  a.pressInstall();
  OpenDialog open = a.waitForOpenDialog();
  EXPECT_FALSE(a.installEnabled()) << "安装 is disabled while the job asks for the patch";
  EXPECT_EQ(GetWindow(open.hwnd(), GW_OWNER), nullptr) << "the Open dialog has no owner";
  open.choose(patch);

  HWND box = a.waitForMessageBox();
  const MessageBoxContent content = a.readMessageBox(box);
  // No owner, one OK button.
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  HWND ok = childById(box, IDOK, "Button");
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(FindWindowExW(box, ok, L"Button", nullptr), nullptr);
  EXPECT_EQ(FindWindowExW(box, nullptr, L"Button", nullptr), ok);
  EXPECT_EQ(content.title, kInfo);
  EXPECT_EQ(content.text, "\xB0\xB2\xD7\xB0\xB3\xC9\xB9\xA6");  // 安装成功 in code page 936
  EXPECT_EQ(a.progress(), 100);
  EXPECT_FALSE(a.installEnabled()) << "安装 stays disabled while a box is up";
  // The box belongs to the job; the main window goes on answering meanwhile.
  EXPECT_TRUE(IsWindowEnabled(a.window()));
  EXPECT_EQ(a.editText(), gameDir());
  a.pressOk(box);

  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << "a whole install shows one box only";
  EXPECT_EQ(a.progress(), 100);
  EXPECT_EQ(
      archive(),
      patchedArchive(original_, {{0, members[0]}, {2, members[1]}, {3, members[2]}}, payload));
  // Besides the archive and Config.ini the program writes nothing.
  EXPECT_EQ(filesIn(programDir()), (std::vector<std::string>{"Config.ini", "QuorvelPatcher.exe"}));
  EXPECT_EQ(filesIn(gameDir()), (std::vector<std::string>{"Data.qpk"}));
  EXPECT_EQ(filesIn(downloadsDir()), (std::vector<std::string>{"v1.1.patch"}));
}

TEST_F(Install, PartialPatchStopsTheBarAtFortyAndCountsWhatIsMissing) {
  const Bytes payload = toBytes("0123456789");
  const std::vector<Member> members = {
      {"maps\\Town.map", 0, 1, 1},  // names differ in case: no match
      {"maps\\town.map", 2, 21, 22}, {"sound\\gone.wav", 4, 3, 3},
      {"readme.txt", 6, 51, 52},     {"ui\\界面.bmp", 8, 5, 5},
  };
  const std::string patch = download("v1.2.patch", patchOf(members, payload));
  App& a = start();

  a.pressInstall();
  a.waitForOpenDialog().choose(patch);

  HWND first = a.waitForMessageBox();
  EXPECT_EQ(a.readMessageBox(first).title, kInfo);
  EXPECT_EQ(a.readMessageBox(first).text, "安装未完成|由于文件名不匹配3个文件未安装");
  EXPECT_EQ(a.progress(), 40);
  EXPECT_FALSE(a.installEnabled());
  a.pressOk(first);

  HWND second = a.waitForMessageBox();
  const MessageBoxContent last = a.readMessageBox(second);
  EXPECT_EQ(last.title, kInfo);
  EXPECT_EQ(last.text, kInstalled);
  EXPECT_FALSE(a.installEnabled()) << "安装 comes back only after the last box";
  a.pressOk(second);

  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(a.progress(), 40);
  EXPECT_EQ(archive(), patchedArchive(original_, {{1, members[1]}, {4, members[3]}}, payload));
}

TEST_F(Install, FileThatIsNoPatchIsReportedAndTheArchiveIsLeftAlone) {
  const std::string notPatch = download("notes.patch", toBytes("these are just notes\r\n"));
  App& a = start();

  a.pressInstall();
  a.waitForOpenDialog().choose(notPatch);
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, kInfo);
  EXPECT_EQ(box.text, "打开补丁失败");

  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(a.progress(), 0);
  EXPECT_EQ(archive(), original_);
}

TEST_F(EndToEnd, WrongDirectoryIsReportedAsAnError) {
  const std::string empty = makeFolder(gameDir() + "\\空");
  remember(empty);
  const std::string patch = download("v1.patch", patchOf({{"readme.txt", 0, 1, 2}}, toBytes("R")));
  expectArchiveNotOpened(start(), patch);
  EXPECT_FALSE(exists(empty + "\\Data.qpk")) << "the archive is never created";
}

// The game holds its archive: without sharing, or reading it with FILE_SHARE_READ only.
// Either way the installer cannot open it for writing and says the game is running;
// once the game has closed it, the same patch installs.
TEST_F(Install, ArchiveHeldByTheGameSaysCloseTheGameAndLeavesItAlone) {
  const Bytes payload = toBytes("R");
  const std::vector<Member> members = {{"readme.txt", 0, 1, 2}};
  const std::string patch = download("v1.patch", patchOf(members, payload));
  App& a = start();
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(share);
    HANDLE held = CreateFileW(wide(archivePath()).c_str(), GENERIC_READ, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    a.pressInstall();
    a.waitForOpenDialog().choose(patch);
    const MessageBoxContent box = a.answerMessageBox();
    EXPECT_EQ(box.title, "c错误");
    EXPECT_EQ(box.text, "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁");
    a.waitUntilInstallEnabled();
    EXPECT_TRUE(a.dialogs().empty());
    CloseHandle(held);
    EXPECT_EQ(archive(), original_);
  }
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  EXPECT_EQ(a.answerMessageBox().text, kInstalled);
  a.waitUntilInstallEnabled();
  EXPECT_EQ(archive(), patchedArchive(original_, {{4, members[0]}}, payload));
}

// The bar is never reset: each job starts where the last one left it, and moves only
// when a record is rewritten.
TEST_F(Install, BarKeepsItsPlaceFromOneJobToTheNext) {
  App& a = start();
  const Bytes firstPayload = toBytes("AB");
  const std::vector<Member> first = {{"maps\\town.map", 0, 1, 2},
                                     {"x", 0, 0, 0},
                                     {"y", 0, 0, 0},
                                     {"z", 0, 0, 0},
                                     {"readme.txt", 1, 3, 4}};
  a.pressInstall();
  a.waitForOpenDialog().choose(download("first.patch", patchOf(first, firstPayload)));
  EXPECT_EQ(a.answerMessageBox().text, "安装未完成|由于文件名不匹配3个文件未安装");
  EXPECT_EQ(a.answerMessageBox().text, kInstalled);
  a.waitUntilInstallEnabled();
  ASSERT_EQ(a.progress(), 40);
  const Bytes afterFirst = patchedArchive(original_, {{1, first[0]}, {4, first[4]}}, firstPayload);
  ASSERT_EQ(archive(), afterFirst);

  // Installed again: the archive holds it already, so nothing is written; the members
  // missing before are missing again.
  a.pressInstall();
  a.waitForOpenDialog().choose(download("first again.patch", patchOf(first, firstPayload)));
  EXPECT_EQ(a.answerMessageBox().text, "安装未完成|由于文件名不匹配3个文件未安装");
  const MessageBoxContent again = a.answerMessageBox();
  EXPECT_EQ(again.title, kInfo);
  EXPECT_EQ(again.text, "这个补丁已经安装过了");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(archive(), afterFirst);

  // None of these members is in the archive: nothing is rewritten, nothing written, the
  // bar stays, and no 安装成功.
  const Bytes secondPayload = toBytes("CDE");
  const std::string second = download(
      "second.patch", patchOf({{"nothing.here", 0, 9, 9}, {"nor.here", 1, 9, 9}}, secondPayload));
  a.pressInstall();
  OpenDialog open = a.waitForOpenDialog();
  // The last patch came from another folder; the dialog still starts in the program's.
  EXPECT_EQ(windowText(childById(open.hwnd(), kLookInComboId)), "补丁工具");
  EXPECT_EQ(windowText(childById(open.hwnd(), kFileNameComboId)), "New.patch");
  open.choose(second);
  HWND box = a.waitForMessageBox();
  EXPECT_EQ(a.readMessageBox(box).text, "安装未完成|由于文件名不匹配2个文件未安装");
  EXPECT_EQ(a.progress(), 40);
  a.pressOk(box);
  const MessageBoxContent nothing = a.answerMessageBox();
  EXPECT_EQ(nothing.title, kInfo);
  EXPECT_EQ(nothing.text, "补丁未安装，Data.qpk没有被改动");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << "no 安装成功 after it";
  EXPECT_EQ(archive(), afterFirst);

  // The game was moved away: the next job cannot open the archive, and the bar stays.
  ASSERT_TRUE(MoveFileW(wide(archivePath()).c_str(), wide(gameDir() + "\\Data.moved").c_str()));
  a.pressInstall();
  a.waitForOpenDialog().choose(download("third.patch", patchOf(first, firstPayload)));
  HWND error = a.waitForMessageBox();
  EXPECT_EQ(a.readMessageBox(error).title, "c错误");
  EXPECT_EQ(a.readMessageBox(error).text, "未能打开Data.qpk，请查看安装目录是否正确");
  EXPECT_EQ(a.progress(), 40);
  a.pressOk(error);
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
}

// A patch with no members installs nothing and is wholly installed: 安装成功, and its
// payload, which no record would point at, is not written.
TEST_F(Install, PatchWithNoMembersSaysInstalledAndLeavesTheBar) {
  const Bytes payload = toBytes("unused");
  App& a = start();
  a.pressInstall();
  a.waitForOpenDialog().choose(download("empty.patch", patchOf({}, payload)));
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, kInfo);
  EXPECT_EQ(box.text, kInstalled);
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty());
  EXPECT_EQ(a.progress(), 0);
  EXPECT_EQ(archive(), original_);
}

// Cancel cancels: the dialog's preset name must not be installed behind the user's back,
// even with a real patch of that name beside the program and in the starting folder.
TEST_F(Install, CancelInTheOpenDialogInstallsNothing) {
  const Bytes newPatch = patchOf({{"readme.txt", 0, 1, 2}}, toBytes("NEW"));
  test::writeFile(programDir() + "\\New.patch", newPatch);
  test::writeFile(programDir() + "\\..\\New.patch", newPatch);
  App& a = start();

  a.pressInstall();
  OpenDialog open = a.waitForOpenDialog();
  // The dialog as the job sets it up: the preset name, the patch filter, the program's
  // own folder.
  HWND nameField = childById(open.hwnd(), kFileNameComboId);
  ASSERT_NE(nameField, nullptr);
  EXPECT_EQ(windowText(nameField), "New.patch");
  EXPECT_EQ(windowText(childById(open.hwnd(), kFilterComboId)), "补丁文件（*.patch）");
  EXPECT_EQ(windowText(childById(open.hwnd(), kLookInComboId)), "补丁工具");
  open.cancel();

  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << "a cancelled job shows no box";
  EXPECT_EQ(a.progress(), 0);
  EXPECT_EQ(archive(), original_);

  // Chosen on purpose, the same file installs.
  a.pressInstall();
  a.waitForOpenDialog().choose(programDir() + "\\New.patch");
  EXPECT_EQ(a.answerMessageBox().text, kInstalled);
  a.waitUntilInstallEnabled();
  EXPECT_EQ(a.progress(), 100);
  EXPECT_EQ(archive(), patchedArchive(original_, {{4, {"", 0, 1, 2}}}, toBytes("NEW")));
}

TEST_F(Install, QuickDoubleClickStartsOneJob) {
  App& a = start();
  HWND install = a.control(ui::kInstallButtonId);
  // Both clicks are queued before the window handles the first.
  click(install);
  click(install);
  OpenDialog open = a.waitForOpenDialog();
  // A click on the disabled button while the job runs must not start another either.
  click(install);
  // The time a wrongly started second job has to show its own Open dialog.
  Sleep(1000);
  EXPECT_EQ(a.dialogs().size(), 1u) << "a second job asked for a patch";
  ProgramThread firstJob(open.thread());
  open.cancel();
  a.waitUntilInstallEnabled();
  firstJob.waitForEnd("the first job to end");
  // A job started now would have disabled 安装 in the click handler, before its thread ran.
  a.sync();
  EXPECT_TRUE(a.installEnabled()) << "a second job started after the first";
  EXPECT_TRUE(a.dialogs().empty()) << "a second job started after the first";
  EXPECT_EQ(archive(), original_);
}

// While a job runs the main window stays usable; the job reads the folder only when it
// opens the archive, so a folder chosen meanwhile is the one patched.
TEST_F(Install, SelectWorksWhileTheJobAsksForThePatch) {
  const std::string otherGame = makeFolder(downloadsDir() + "\\另一个游戏");
  const Bytes otherOriginal = test::archiveBytes(gameRecords(), toBytes("other game"));
  test::writeFile(otherGame + "\\Data.qpk", otherOriginal);
  const Bytes payload = toBytes("P");
  const std::string patch = download("p.patch", patchOf({{"readme.txt", 0, 5, 6}}, payload));
  App& a = start();

  a.pressInstall();
  OpenDialog open = a.waitForOpenDialog();
  a.pressSelect();
  a.waitForFolderBrowser().choose(otherGame);
  EXPECT_EQ(a.editText(), otherGame);
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes(otherGame)));
  EXPECT_FALSE(a.installEnabled()) << "the job is still running";

  open.choose(patch);
  EXPECT_EQ(a.answerMessageBox().text, kInstalled);
  a.waitUntilInstallEnabled();
  EXPECT_EQ(readFile(otherGame + "\\Data.qpk"),
            patchedArchive(otherOriginal, {{4, {"", 0, 5, 6}}}, payload));
  EXPECT_EQ(archive(), original_);
}

}  // namespace
}  // namespace vardelm::e2e
