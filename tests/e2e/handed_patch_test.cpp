// A patch handed to the program as Explorer hands it over: as its argument (a file
// dropped on the program's icon, "Open with"). The install starts at once, with the Open
// dialog on that patch. (Drops on the window are tested inside the program's process,
// in main_window_tests: Wine does not carry a drop's data from another process.)
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/e2e/scenario.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

// Open-dialog controls as Wine builds them.
constexpr int kFileNameComboId = 0x47C;
constexpr int kLookInComboId = 0x471;

class HandedPatch : public EndToEnd {
 protected:
  void SetUp() override {
    original_ = writeArchive(gameRecords());
    members_ = {{"ui\\界面.png", 0, 201, 202}};
    patch_ = download("新补丁 第2版.patch", patchOf(members_, payload_));
  }
  Bytes archive() const { return readFile(archivePath()); }
  Bytes installed() const { return patchedArchive(original_, {{2, members_[0]}}, payload_); }

  // The Open dialog the program opened by itself, on the patch in 下载.
  OpenDialog expectDialogOnThePatch(App& a) {
    OpenDialog open = a.waitForOpenDialog();
    EXPECT_EQ(windowText(childById(open.hwnd(), kLookInComboId)), "下载");
    EXPECT_EQ(windowText(childById(open.hwnd(), kFileNameComboId)), "新补丁 第2版.patch");
    EXPECT_FALSE(a.installEnabled()) << "the job runs as if 安装 had been pressed";
    return open;
  }

  const Bytes payload_ = toBytes("NEW PNG");
  std::vector<Member> members_;
  Bytes original_;
  std::string patch_;
};

TEST_F(HandedPatch, TheArgumentOpensTheDialogOnItAndOpenInstallsIt) {
  remember(gameDir());
  App& a = start(wide(patch_));
  expectDialogOnThePatch(a).confirm();
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, "提示");
  EXPECT_EQ(box.text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_EQ(archive(), installed());

  // The next press of 安装 is as always: New.patch in the program's folder.
  a.pressInstall();
  OpenDialog next = a.waitForOpenDialog();
  EXPECT_EQ(windowText(childById(next.hwnd(), kLookInComboId)), "补丁工具");
  EXPECT_EQ(windowText(childById(next.hwnd(), kFileNameComboId)), "New.patch");
  next.cancel();
  a.waitUntilInstallEnabled();
}

TEST_F(HandedPatch, CancelInstallsNothing) {
  remember(gameDir());
  App& a = start(wide(patch_));
  expectDialogOnThePatch(a).cancel();
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << "a cancelled job shows no box";
  EXPECT_EQ(archive(), original_);
}

// The program moves into its own folder at start: a relative argument still names the
// file in the folder it was started from.
TEST_F(HandedPatch, ARelativeArgumentIsTakenFromTheStartingFolder) {
  remember(gameDir());
  App& a = start(
      L"\x4E0B\x8F7D\\\x65B0\x8865\x4E01 \x7B2C"
      L"2\x7248.patch");  // 下载\新补丁 第2版
  expectDialogOnThePatch(a).confirm();
  EXPECT_EQ(a.answerMessageBox().text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_EQ(archive(), installed());
}

// Without a remembered folder the directory is asked for first, as for 安装.
TEST_F(HandedPatch, TheDirectoryIsEnsuredFirst) {
  App& a = start(wide(patch_));
  a.waitForFolderBrowser().choose(gameDir());
  expectDialogOnThePatch(a).confirm();
  EXPECT_EQ(a.answerMessageBox().text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_EQ(archive(), installed());
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes(gameDir())));
}

// A path the program cannot take is refused as a failed dialog: no dialog, the box of a
// patch that does not open, nothing written. One that code page 936 cannot write (한 is
// Korean); one of MAX_PATH characters or more (a 240-character name), more than the Open
// dialog's buffer takes, where the dialog's 打开 would overrun it.
TEST_F(HandedPatch, AnArgumentTheProgramCannotTakeIsRefused) {
  remember(gameDir());
  const Bytes patch = readFile(patch_);
  for (const std::wstring& name :
       {std::wstring(L"\xD55C.patch"), std::wstring(234, L'p') + L".patch"}) {
    const std::wstring path = wide(downloadsDir()) + L"\\" + name;
    SCOPED_TRACE(path.size());
    // Created through the long-path form, which takes either.
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, patch.data(), static_cast<DWORD>(patch.size()), &written, nullptr));
    CloseHandle(file);

    App& a = start(path);
    const MessageBoxContent box = a.answerMessageBox();
    EXPECT_EQ(box.title, "提示");
    EXPECT_EQ(box.text, "打开补丁失败");
    a.waitUntilInstallEnabled();
    EXPECT_TRUE(a.dialogs().empty());
    EXPECT_EQ(archive(), original_);
  }
}

}  // namespace
}  // namespace vardelm::e2e
