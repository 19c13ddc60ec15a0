// The archives a player may not write, as the real program meets them where Windows
// enforces rights: run as the unprivileged test user (ctest does so as root). Each
// gets its own box and stays as it was; a patch the player may only read installs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "tests/e2e/scenario.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

class Permissions : public EndToEnd {
 protected:
  void SetUp() override {
    if (std::getenv("VARDELM_UNPRIVILEGED") == nullptr)
      GTEST_SKIP() << "needs a user whose rights Wine enforces (ctest runs this binary so)";
    original_ = writeArchive(gameRecords());
    patch_ = download("v1.patch", patchOf(members_, payload_));
  }

  MessageBoxContent installInto(const std::string& game) {
    remember(game);
    App& a = start();
    a.pressInstall();
    a.waitForOpenDialog().choose(patch_);
    const MessageBoxContent box = a.answerMessageBox();
    a.waitUntilInstallEnabled();
    EXPECT_TRUE(a.dialogs().empty()) << a.describeDialogs();
    return box;
  }

  const Bytes payload_ = toBytes("R");
  const std::vector<Member> members_ = {{"readme.txt", 0, 1, 2}};
  Bytes original_;
  std::string patch_;
};

TEST_F(Permissions, ReadOnlyArchiveAsksToClearTheAttribute) {
  ASSERT_TRUE(SetFileAttributesW(wide(archivePath()).c_str(), FILE_ATTRIBUTE_READONLY));
  const MessageBoxContent box = installInto(gameDir());
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, "Data.qpk是只读文件，请取消它的只读属性后再安装补丁");
  EXPECT_EQ(readFile(archivePath()), original_);
  SetFileAttributesW(wide(archivePath()).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another owner's archive, as under Program Files. Wine reports every process elevated,
// so this is the elevated program's box; the offer itself is tested through the job's
// seam (install_job_test) and the relaunch in main_window_test.
TEST_F(Permissions, ArchiveOfAnotherOwnerSaysThereIsNoPermission) {
  const char* foreign = std::getenv("VARDELM_FOREIGN_DIR");
  ASSERT_NE(foreign, nullptr) << "the test command makes a root-owned game folder";
  const Bytes before = readFile(std::string(foreign) + "\\Data.qpk");
  const MessageBoxContent box = installInto(foreign);
  EXPECT_EQ(box.title, "c错误");
  EXPECT_EQ(box.text, "没有修改Data.qpk的权限，补丁未安装");
  EXPECT_EQ(readFile(std::string(foreign) + "\\Data.qpk"), before);
}

TEST_F(Permissions, ReadOnlyPatchInstalls) {
  ASSERT_TRUE(SetFileAttributesW(wide(patch_).c_str(), FILE_ATTRIBUTE_READONLY));
  const Bytes patchBytes = readFile(patch_);
  const MessageBoxContent box = installInto(gameDir());
  EXPECT_EQ(box.title, "提示");
  EXPECT_EQ(box.text, "安装成功");
  EXPECT_EQ(readFile(archivePath()), patchedArchive(original_, {{4, members_[0]}}, payload_));
  EXPECT_EQ(readFile(patch_), patchBytes);
  SetFileAttributesW(wide(patch_).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace vardelm::e2e
