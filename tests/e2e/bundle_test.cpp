// The program as a bundle (vpatch bundle): 安装 installs its own patch without the Open
// dialog, a damaged one does not open, and a patch handed to it goes the usual way.
#include "core/format/bundle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "core/format/patch_file.h"
#include "tests/e2e/scenario.h"
#include "tests/support/process.h"
#include "ui/install_job.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;
using test::writeFile;

class Bundle : public EndToEnd {
 protected:
  void SetUp() override {
    test::writeSampleGame(gameDir(), samplePatch_);
    original_ = readFile(archivePath());
    // What vpatch install gives from the .patch, on a copy.
    const std::string expected = makeFolder(downloadsDir() + "\\expected");
    writeFile(expected + "\\Data.qpk", original_);
    ASSERT_EQ(test::runToEnd(test::besideThisProgram("vpatch.exe"),
                             {"install", "--dir", expected, samplePatch_}),
              0);
    installed_ = readFile(expected + "\\Data.qpk");
    ASSERT_NE(installed_, original_);
  }

  // The program under the name a player downloads, made into a bundle of the sample patch.
  Bytes makeBundle() {
    useProgramName("Vardelm补丁1.1.exe");
    const auto installer = platformFileSystem().open(patcherPath(), OpenMode::ReadOnly);
    EXPECT_TRUE(installer);
    const PeRead pe = readPeImage(*installer);
    EXPECT_EQ(pe.status, PeStatus::Image);
    EXPECT_EQ(writeBundle(exePath(), *installer, pe.image.imageEnd, samplePatch_).status,
              BundleWriteStatus::Written);
    return readFile(exePath());
  }

  // 安装 with the game folder remembered: the bundle's patch, straight to its last box.
  MessageBoxContent install(App& a) {
    a.pressInstall();
    const MessageBoxContent box = a.answerMessageBox();
    a.waitUntilInstallEnabled();
    EXPECT_TRUE(a.dialogs().empty()) << a.describeDialogs();
    return box;
  }

  std::string samplePatch_ = downloadsDir() + "\\sample.patch";
  Bytes original_;
  Bytes installed_;
};

TEST_F(Bundle, AFreshFolderAsksForTheGameOnceAndInstallsWithoutTheOpenDialog) {
  makeBundle();
  App& a = start();
  EXPECT_EQ(a.editText(), "");
  a.pressInstall();
  a.waitForFolderBrowser().choose(gameDir());
  // No Open dialog: the next thing shown is the outcome.
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.title, "提示");
  EXPECT_EQ(box.text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << a.describeDialogs();
  EXPECT_EQ(readFile(archivePath()), installed_);
  // The folder is remembered beside the bundle; the next press asks for nothing.
  EXPECT_EQ(readFile(configPath()), toBytes(configBytes(gameDir())));
  writeFile(archivePath(), original_);
  EXPECT_EQ(install(a).text, "安装成功");
  EXPECT_EQ(readFile(archivePath()), installed_);
}

TEST_F(Bundle, ADamagedBundleDoesNotOpenAndLeavesTheArchive) {
  const Bytes whole = makeBundle();
  remember(gameDir());
  const size_t patchStart =
      whole.size() - kBundleFooterSize -
      static_cast<size_t>(std::filesystem::file_size(test::textPath(samplePatch_)));
  Bytes flipped = whole;
  flipped.at(patchStart + kPatchHeaderSize + 3) ^= 0x01;  // a payload byte
  struct Case {
    const char* title;
    Bytes bytes;
  };
  for (const Case& c :
       {Case{"a payload byte flipped", flipped},
        Case{"cut inside the patch",
             Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(patchStart + 200))},
        Case{"cut inside the footer", Bytes(whole.begin(), whole.end() - 5)},
        Case{"cut after the header",
             Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(patchStart))}}) {
    SCOPED_TRACE(c.title);
    writeFile(exePath(), c.bytes);
    App& a = start();
    const MessageBoxContent box = install(a);
    EXPECT_EQ(box.title, "提示");
    EXPECT_EQ(box.text, "打开补丁失败");
    EXPECT_EQ(readFile(archivePath()), original_);
    a.pressKey(VK_ESCAPE);
    a.waitForExit();
  }
}

TEST_F(Bundle, APatchHandedToABundleGoesThroughTheOpenDialog) {
  makeBundle();
  remember(gameDir());
  const Bytes payload = toBytes("HANDED");
  const std::string handed =
      download("other.patch", patchOf({{"data\\sound\\theme.ogg", 0, 7, 8}}, payload));
  App& a = start(wide(handed));
  a.waitForOpenDialog().confirm();
  EXPECT_EQ(a.answerMessageBox().text, "安装成功");
  a.waitUntilInstallEnabled();
  const Bytes after = readFile(archivePath());
  EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(original_.size()), after.end()),
            payload);
}

// The plain window reads a bundle wherever it reads a patch: handed to it (its argument,
// as a drop hands one too) and typed into the Open dialog, whose filter stays *.patch.
TEST_F(Bundle, ThePlainWindowInstallsABundleGivenAsAPatch) {
  const std::string bundle = downloadsDir() + "\\Vardelm补丁1.1.exe";
  {
    const auto installer = platformFileSystem().open(patcherPath(), OpenMode::ReadOnly);
    ASSERT_TRUE(installer);
    const PeRead pe = readPeImage(*installer);
    ASSERT_EQ(pe.status, PeStatus::Image);
    ASSERT_EQ(writeBundle(bundle, *installer, pe.image.imageEnd, samplePatch_).status,
              BundleWriteStatus::Written);
  }
  remember(gameDir());
  struct Case {
    const char* title;
    bool handed;
  };
  for (const Case& c : {Case{"handed as the argument", true}, Case{"typed in the dialog", false}}) {
    SCOPED_TRACE(c.title);
    writeFile(archivePath(), original_);
    App& a = c.handed ? start(wide(bundle)) : start();
    if (c.handed) {
      a.waitForOpenDialog().confirm();
    } else {
      a.pressInstall();
      a.waitForOpenDialog().choose(bundle);
    }
    const MessageBoxContent box = a.answerMessageBox();
    EXPECT_EQ(box.title, "提示");
    EXPECT_EQ(box.text, "安装成功");
    a.waitUntilInstallEnabled();
    EXPECT_EQ(readFile(archivePath()), installed_);
    a.pressKey(VK_ESCAPE);
    a.waitForExit();
  }
}

TEST_F(Bundle, TheElevatedRelaunchSwitchInstallsAtOnce) {
  makeBundle();
  remember(gameDir());
  App& a = start(wide(ui::kInstallBundleSwitch));
  const MessageBoxContent box = a.answerMessageBox();
  EXPECT_EQ(box.text, "安装成功");
  a.waitUntilInstallEnabled();
  EXPECT_TRUE(a.dialogs().empty()) << a.describeDialogs();
  EXPECT_EQ(readFile(archivePath()), installed_);
}

TEST_F(Bundle, SignedForRealItStillInstallsItsPatch) {
  // Made by make_signed_bundle.sh from the same sample patch: vpatch.exe bundle, then
  // osslsigncode sign. Its certificate table follows the footer.
  useProgramName("Vardelm补丁1.1.exe");
  ASSERT_TRUE(
      CopyFileW(wide(buildPath(VARDELM_SIGNED_BUNDLE)).c_str(), wide(exePath()).c_str(), FALSE))
      << "no signed bundle at " << VARDELM_SIGNED_BUNDLE << " (ctest makes it first)";
  {
    const auto file = platformFileSystem().open(exePath(), OpenMode::ReadOnly);
    ASSERT_TRUE(file);
    EXPECT_GT(readPeImage(*file).image.certificateSize, 0) << "the bundle is signed";
  }
  remember(gameDir());
  App& a = start();
  EXPECT_EQ(install(a).text, "安装成功");
  EXPECT_EQ(readFile(archivePath()), installed_);
}

TEST_F(Bundle, ToAPlainProgramTheSwitchIsAHandedPathAsAnyOther) {
  remember(gameDir());
  App& a = start(wide(ui::kInstallBundleSwitch));
  a.waitForOpenDialog().cancel();
  a.waitUntilInstallEnabled();
  EXPECT_EQ(readFile(archivePath()), original_);
}

}  // namespace
}  // namespace vardelm::e2e
