// The install job against a stand-in window: what the user would see, in order, and
// what becomes of the archive.
#include "ui/install_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/format/bundle.h"
#include "core/install/apply_patch.h"
#include "core/install/install_lock.h"
#include "core/install/install_outcome.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_sample.h"

namespace vardelm::ui {
namespace {

using test::archiveBytes;
using test::FaultFileSystem;
using test::FaultPlan;
using test::Op;
using test::patchBytes;
using test::readFile;
using test::recordAt;
using test::TempDir;
using test::toBytes;
using test::writeFile;

// Records every call the job makes on the window, as short readable lines.
class FakeView final : public JobView {
 public:
  void setInstallEnabled(bool enabled) override { calls.push_back(enabled ? "enable" : "disable"); }
  void setProgress(int percent) override {
    calls.push_back("progress " + std::to_string(percent));
    if (onProgress) onProgress(percent);
  }
  PatchChoice askPatchPath(const OpenDialogRequest& request) override {
    calls.push_back("ask");
    requests.push_back(request);
    if (onAsk) onAsk();
    return choice;
  }
  void showMessage(const char* title, const Text& text) override {
    calls.push_back(box(title, text));
  }
  bool askYesNo(const char* title, const Text& text) override {
    calls.push_back(std::string("yes/no ") + title + " / " + text);
    return answerYes;
  }
  void closeWindow() override { calls.push_back("close"); }

  static std::string box(const char* title, const Text& text) {
    return std::string("box ") + title + " / " + text;
  }

  PatchChoice choice;
  bool answerYes = false;
  std::function<void(int)> onProgress;
  std::function<void()> onAsk;
  std::vector<std::string> calls;
  std::vector<OpenDialogRequest> requests;
};

const std::string kInstalledBox = FakeView::box(texts::kInfoTitle, texts::kInstalled);
const std::string kUnreadableBox = FakeView::box(texts::kInfoTitle, texts::kPatchUnreadable);

class InstallJob : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = game_.file("Data.qpk");
    writeFile(archive_, archiveBytes({{"a.dat", 1, 2, 3}, {"b.dat", 4, 5, 6}, {"c.dat", 7, 8, 9}}));
    original_ = readFile(archive_);
    settings_.programDirectory = program_.text();
    settings_.installDirectory = [this] {
      ++directoryReads_;
      return installDirectory_;
    };
    installDirectory_ = game_.text();
  }

  // A patch beside the program, chosen in the Open dialog.
  void choosePatch(const Bytes& bytes) {
    const Text path = program_.file("chosen.patch");
    writeFile(path, bytes);
    view_.choice = {PatchChoice::Kind::Chosen, path};
  }

  void run() {
    ASSERT_TRUE(gate_.tryStart());
    runInstallJob(view_, gate_, settings_);
    EXPECT_FALSE(gate_.running()) << "the job ends by clearing the running flag";
  }

  Bytes archive() const { return readFile(archive_); }

  // The opens a job makes when nothing fails, with the dialog's choice as it stands; the
  // archive's install open is the last. The archive is put back afterwards.
  int64_t opensOfACleanJob() {
    FaultFileSystem clean(platformFileSystem());
    settings_.fileSystem = &clean;
    FakeView quiet;
    quiet.choice = view_.choice;
    EXPECT_TRUE(gate_.tryStart());
    runInstallJob(quiet, gate_, settings_);
    writeFile(archive_, original_);
    settings_.fileSystem = &platformFileSystem();
    return clean.count(Op::Open);
  }

  TempDir game_;
  TempDir program_;
  Text archive_;
  Bytes original_;
  Text installDirectory_;
  int directoryReads_ = 0;
  JobSettings settings_;
  JobGate gate_;
  FakeView view_;
};

TEST_F(InstallJob, AsksForAPatchBesideTheProgram) {
  view_.choice = {PatchChoice::Kind::Cancelled, {}};
  run();
  ASSERT_EQ(view_.requests.size(), 1u);
  EXPECT_EQ(view_.requests[0].filter, "补丁文件（*.patch）|*.patch");
  EXPECT_EQ(view_.requests[0].fileName, "New.patch");
  EXPECT_EQ(view_.requests[0].initialDirectory, program_.text());
}

// Each outcome the user can meet, as the calls on the window in order.
TEST_F(InstallJob, ShowsEachOutcomeAndEnablesInstallAgain) {
  struct Case {
    const char* what;
    Bytes patch;
    bool wrongDirectory;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"all members found",
       patchBytes(2, toBytes("PAYLOAD"), "a.dat|0|10|11\r\nc.dat|3|12|13\r\n"),
       false,
       {"disable", "ask", "progress 50", "progress 100", kInstalledBox, "enable"}},
      {"5 members, 2 found",
       patchBytes(5, toBytes("PAYLOAD"),
                  "x.dat|0|1|1\r\nb.dat|0|1|1\r\ny.dat|0|1|1\r\nc.dat|0|1|1\r\nz.dat|0|1|1\r\n"),
       false,
       {"disable", "ask", "progress 20", "progress 40",
        FakeView::box("提示", "安装未完成|由于文件名不匹配3个文件未安装"), kInstalledBox,
        "enable"}},
      // Nothing installed, nothing written: no 安装成功.
      {"no member found",
       patchBytes(2, toBytes("P"), "x.dat|0|1|1\r\ny.dat|0|1|1\r\n"),
       false,
       {"disable", "ask", FakeView::box("提示", "安装未完成|由于文件名不匹配2个文件未安装"),
        FakeView::box("提示", "补丁未安装，Data.qpk没有被改动"), "enable"}},
      {"no members at all",
       patchBytes(0, toBytes("P"), ""),
       false,
       {"disable", "ask", kInstalledBox, "enable"}},
      {"not a patch",
       toBytes("this is not a patch file"),
       false,
       {"disable", "ask", kUnreadableBox, "enable"}},
      {"a truncated manifest",
       patchBytes(3, toBytes("P"), "a.dat|0|1|1\r\n"),
       false,
       {"disable", "ask", kUnreadableBox, "enable"}},
      {"wrong install directory",
       patchBytes(1, toBytes("P"), "a.dat|0|1|1\r\n"),
       true,
       {"disable", "ask", FakeView::box("c错误", "未能打开Data.qpk，请查看安装目录是否正确"),
        "enable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(archive_, original_);
    view_ = FakeView();
    installDirectory_ = c.wrongDirectory ? program_.text() : game_.text();
    choosePatch(c.patch);
    run();
    EXPECT_EQ(view_.calls, c.calls);
  }
}

// The same patch a second time: the archive holds it already, and nothing is written.
TEST_F(InstallJob, APatchInstalledAlreadySaysSoAndWritesNothing) {
  choosePatch(patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n"));
  run();
  const Bytes once = archive();
  ASSERT_EQ(once.size(), original_.size() + 7);
  view_ = FakeView();
  choosePatch(patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n"));
  run();
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{"disable", "ask",
                                      FakeView::box("提示", "这个补丁已经安装过了"), "enable"}));
  EXPECT_EQ(archive(), once);
}

TEST_F(InstallJob, InstallsTheChosenPatch) {
  choosePatch(patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n"));
  run();
  const Bytes after = archive();
  ASSERT_EQ(after.size(), original_.size() + 7);
  EXPECT_EQ(Bytes(after.data() + original_.size(), after.data() + after.size()),
            toBytes("NEWDATA"));
  const auto b = recordAt(after, 1);
  EXPECT_EQ(b.dataOffset, static_cast<int32_t>(original_.size()) + 2);
  EXPECT_EQ(b.valueA, 20);
  EXPECT_EQ(b.valueB, 21);
  EXPECT_EQ(directoryReads_, 2);  // the look before the dialog, then the install
}

TEST_F(InstallJob, CancelEndsQuietlyEvenWithANewPatchAtHand) {
  // A valid "New.patch" where a bare name would be looked for must not be installed.
  const Bytes patch = patchBytes(1, toBytes("NEWDATA"), "a.dat|0|1|1\r\n");
  writeFile(program_.file("New.patch"), patch);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(program_.path());
  view_.choice = {PatchChoice::Kind::Cancelled, {}};
  run();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", "ask", "enable"}));
  EXPECT_EQ(archive(), original_);
  EXPECT_EQ(directoryReads_, 1);
}

// 选择 then Cancel in the browser while the Open dialog is up empties the directory: when
// the job reads it, it is no folder at all. The job says the archive did not open and
// opens nothing but the patch (an empty directory would name the root of the drive).
TEST_F(InstallJob, DirectoryEmptiedWhileTheDialogIsUpOpensNoArchive) {
  choosePatch(patchBytes(1, toBytes("P"), "a.dat|0|1|1\r\n"));
  view_.onAsk = [this] { installDirectory_.clear(); };
  FaultFileSystem counting(platformFileSystem());
  settings_.fileSystem = &counting;
  run();
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{
                "disable", "ask",
                FakeView::box("c错误", "未能打开Data.qpk，请查看安装目录是否正确"), "enable"}));
  EXPECT_EQ(counting.count(Op::Open), 2)
      << "the archive for the look before the dialog, then only the patch";
  EXPECT_EQ(counting.count(Op::Write), 0);
  EXPECT_EQ(directoryReads_, 2);
  EXPECT_EQ(archive(), original_);
}

TEST_F(InstallJob, FailedDialogSaysThePatchDidNotOpen) {
  view_.choice = {PatchChoice::Kind::Failed, {}};
  run();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", "ask", kUnreadableBox, "enable"}));
  EXPECT_EQ(archive(), original_);
  EXPECT_EQ(directoryReads_, 1);
}

// A patch handed over from outside: the dialog opens in its folder with its name filled
// in. 乗 ends in the byte of "\\" (81 5C), which must never split a path.
TEST(OpenDialogRequest, AHandedPatchIsChosenInItsOwnFolder) {
  struct Case {
    Text path, fileName, initialDirectory;
  };
  const Case cases[] = {
      {"D:\\下载\\新补丁.patch", "新补丁.patch", "D:\\下载"},
      {"D:\\乗\\新乗", "新乗", "D:\\乗"},
      {"C:\\New.patch", "New.patch", "C:\\"},
      {"\\\\server\\share\\a.patch", "a.patch", "\\\\server\\share"},
      {"D:/mods/b.patch", "b.patch", "D:/mods"},
      {"bare.patch", "bare.patch", "E:\\program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenDialogRequest request = openDialogRequest("E:\\program", HandedPatch{c.path});
    EXPECT_EQ(request.filter, kPatchFilter);
    EXPECT_EQ(request.fileName, c.fileName);
    EXPECT_EQ(request.initialDirectory, c.initialDirectory);
  }
  const OpenDialogRequest none = openDialogRequest("E:\\program", std::nullopt);
  EXPECT_EQ(none.fileName, "New.patch");
  EXPECT_EQ(none.initialDirectory, "E:\\program");
}

// The dialog still decides: the handed patch is installed once the user confirms it.
TEST_F(InstallJob, AHandedPatchIsInstalledOnceConfirmed) {
  const Text path = game_.file("handed.patch");
  writeFile(path, patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n"));
  view_.choice = {PatchChoice::Kind::Chosen, path};
  ASSERT_TRUE(gate_.tryStart());
  runInstallJob(view_, gate_, settings_, HandedPatch{path});
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{"disable", "ask", "progress 100", kInstalledBox, "enable"}));
  ASSERT_EQ(view_.requests.size(), 1u);
  EXPECT_EQ(view_.requests[0].fileName, "handed.patch");
  EXPECT_EQ(view_.requests[0].initialDirectory, game_.text());
  EXPECT_EQ(archive().size(), original_.size() + 7);
}

// A path code page 936 cannot write is a failed dialog: no dialog, nothing read.
TEST_F(InstallJob, AnUnwritableHandedPathIsRefusedAsAFailedDialog) {
  ASSERT_TRUE(gate_.tryStart());
  runInstallJob(view_, gate_, settings_, HandedPatch{{}, true});
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", kUnreadableBox, "enable"}));
  EXPECT_FALSE(gate_.running());
  EXPECT_EQ(archive(), original_);
  EXPECT_EQ(directoryReads_, 0);
}

TEST_F(InstallJob, UnreadablePatchLeavesTheArchiveAlone) {
  choosePatch(toBytes("garbage"));
  run();
  EXPECT_EQ(archive(), original_);
  EXPECT_EQ(directoryReads_, 1) << "after the look before the dialog, the directory is read "
                                   "again only once the patch is in hand";
}

TEST_F(InstallJob, FailedWritesAreNeverReportedAsSuccess) {
  struct Case {
    int failFrom;
    const char* text;
  };
  // The payload goes first, in one write; the journal, its marks; then one write per
  // record.
  const Case cases[] = {{1, "写入Data.qpk失败，补丁未安装"},
                        {3, "写入Data.qpk失败，补丁未安装"},
                        {4, "写入Data.qpk失败，补丁未能完整安装"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(archive_, original_);
    view_ = FakeView();
    FaultFileSystem fs(platformFileSystem());
    FaultPlan plan;
    plan.kind = FaultPlan::Kind::FailFromThenOn;
    plan.at = c.failFrom;
    plan.only = Op::Write;
    fs.setPlan(plan);
    settings_.fileSystem = &fs;
    choosePatch(patchBytes(2, toBytes("PAYLOAD"), "a.dat|0|1|1\r\nb.dat|0|1|1\r\n"));
    run();
    ASSERT_FALSE(view_.calls.empty());
    EXPECT_EQ(view_.calls[view_.calls.size() - 2], FakeView::box("c错误", c.text));
    for (const std::string& call : view_.calls) EXPECT_NE(call, kInstalledBox);
    EXPECT_EQ(view_.calls.back(), "enable");
  }
}

// Why the archive was refused decides the box; a plain denial offers to start again
// elevated when that could help, and Yes hands the chosen patch to the new program.
TEST_F(InstallJob, RefusedArchiveShowsItsCauseAndOffersElevationOnlyWhereItHelps) {
  using K = FailureKind;
  const std::string offer =
      "yes/no c错误 / 没有修改Data.qpk的权限。是否以管理员身份重新运行补丁安装程序？";
  const std::string denied = FakeView::box("c错误", "没有修改Data.qpk的权限，补丁未安装");
  struct Case {
    const char* what;
    Op op;  // the archive's first operation of this kind fails
    FileFailure failure;
    bool canElevate;
    bool answerYes;
    Relaunch relaunch;
    std::vector<std::string> calls;
    bool relaunched;
  };
  const Case cases[] = {
      {"denied, already elevated",
       Op::Open,
       {K::AccessDenied, 5},
       false,
       true,
       Relaunch::Started,
       {"disable", "ask", denied, "enable"},
       false},
      {"denied, No",
       Op::Open,
       {K::AccessDenied, 5},
       true,
       false,
       Relaunch::Started,
       {"disable", "ask", offer, "enable"},
       false},
      {"denied, Yes, started",
       Op::Open,
       {K::AccessDenied, 5},
       true,
       true,
       Relaunch::Started,
       {"disable", "ask", offer, "enable", "close"},
       true},
      {"denied, Yes, prompt declined",
       Op::Open,
       {K::AccessDenied, 5},
       true,
       true,
       Relaunch::Declined,
       {"disable", "ask", offer, "enable"},
       true},
      {"denied, Yes, could not start",
       Op::Open,
       {K::AccessDenied, 5},
       true,
       true,
       Relaunch::Failed,
       {"disable", "ask", offer, denied, "enable"},
       true},
      {"read-only attribute",
       Op::Open,
       {K::ReadOnly, 5},
       true,
       true,
       Relaunch::Started,
       {"disable", "ask",
        FakeView::box("c错误", "Data.qpk是只读文件，请取消它的只读属性后再安装补丁"), "enable"},
       false},
      {"held by the game",
       Op::Open,
       {K::InUse, 32},
       true,
       true,
       Relaunch::Started,
       {"disable", "ask",
        FakeView::box("c错误", "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁"), "enable"},
       false},
      {"not there",
       Op::Open,
       {K::NotFound, 2},
       true,
       true,
       Relaunch::Started,
       {"disable", "ask", FakeView::box("c错误", "未能打开Data.qpk，请查看安装目录是否正确"),
        "enable"},
       false},
      {"disk full during the append",
       Op::Write,
       {K::NoSpace, 112},
       true,
       true,
       Relaunch::Started,
       // The free space the install needs in all: the payload and its journal.
       {"disable", "ask", FakeView::box("c错误", "磁盘空间不足，补丁未安装（需要5 KB可用空间）"),
        "enable"},
       false},
      {"a locked range during the append",
       Op::Write,
       {K::InUse, 33},
       true,
       true,
       Relaunch::Started,
       {"disable", "ask",
        FakeView::box("c错误", "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁"), "enable"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(archive_, original_);
    view_ = FakeView();
    view_.answerYes = c.answerYes;
    // The archive's install open is the last open of a clean job (the check for an
    // interrupted install and the patch come before it); its first write is the payload.
    choosePatch(patchBytes(2, toBytes("PAYLOAD"), "a.dat|0|1|1\r\nb.dat|0|1|1\r\n"));
    const int64_t opens = opensOfACleanJob();
    FaultFileSystem fs(platformFileSystem());
    FaultPlan plan;
    plan.kind = FaultPlan::Kind::FailOnce;
    plan.at = c.op == Op::Open ? opens : 1;
    plan.only = c.op;
    plan.failure = c.failure;
    fs.setPlan(plan);
    settings_.fileSystem = &fs;
    settings_.canElevate = [&] { return c.canElevate; };
    std::vector<Text> relaunched;
    settings_.relaunchElevated = [&](const Text& patch) {
      relaunched.push_back(patch);
      return c.relaunch;
    };
    choosePatch(patchBytes(2, toBytes("PAYLOAD"), "a.dat|0|1|1\r\nb.dat|0|1|1\r\n"));
    run();
    EXPECT_EQ(view_.calls, c.calls);
    EXPECT_EQ(relaunched, c.relaunched ? std::vector<Text>{program_.file("chosen.patch")}
                                       : std::vector<Text>{});
    EXPECT_EQ(archive(), original_);
  }
}

// The program as a bundle of this patch, at the program's own path.
Text makeBundle(const TempDir& program, const Bytes& patch) {
  const Text installer = program.file("plain.exe");
  const Text patchPath = program.file("bundled.patch");
  writeFile(installer, test::peSampleBytes());
  writeFile(patchPath, patch);
  const Text bundle = program.file("QuorvelPatcher.exe");
  const auto file = platformFileSystem().open(installer, OpenMode::ReadOnly);
  EXPECT_EQ(
      writeBundle(bundle, *file, static_cast<int64_t>(test::peSampleBytes().size()), patchPath)
          .status,
      BundleWriteStatus::Written);
  return bundle;
}

TEST_F(InstallJob, ABundleInstallsItsOwnPatchWithoutTheOpenDialog) {
  const Bytes patch = patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n");
  settings_.bundlePath = makeBundle(program_, patch);
  run();
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{"disable", "progress 100", kInstalledBox, "enable"}));
  // The same bytes as the patch file gives.
  const Bytes bundled = archive();
  writeFile(archive_, original_);
  settings_.bundlePath.clear();
  choosePatch(patch);
  view_ = FakeView();
  view_.choice = {PatchChoice::Kind::Chosen, program_.file("chosen.patch")};
  run();
  EXPECT_EQ(archive(), bundled);
  EXPECT_EQ(bundled.size(), original_.size() + 7);
}

TEST_F(InstallJob, ADamagedBundleDoesNotOpenAndWritesNothing) {
  const Text bundle = makeBundle(program_, patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n"));
  const Bytes whole = readFile(bundle);
  settings_.bundlePath = bundle;
  Bytes flipped = whole;
  flipped.at(whole.size() - kBundleFooterSize - 1) ^= 0x20;
  for (const Bytes& damaged :
       {flipped, Bytes(whole.begin(), whole.end() - 1),
        Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))}) {
    writeFile(bundle, damaged);
    view_ = FakeView();
    run();
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", kUnreadableBox, "enable"}));
    EXPECT_EQ(archive(), original_);
  }
}

TEST_F(InstallJob, APatchHandedToABundleGoesThroughTheOpenDialog) {
  settings_.bundlePath = makeBundle(program_, patchBytes(1, toBytes("BUNDLED"), "a.dat|0|1|1\r\n"));
  choosePatch(patchBytes(1, toBytes("HANDED"), "c.dat|0|30|31\r\n"));
  ASSERT_TRUE(gate_.tryStart());
  runInstallJob(view_, gate_, settings_, HandedPatch{program_.file("chosen.patch"), false});
  ASSERT_EQ(view_.requests.size(), 1u);
  EXPECT_EQ(view_.requests[0].fileName, "chosen.patch");
  const Bytes after = archive();
  EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(original_.size()), after.end()),
            toBytes("HANDED"));
}

TEST_F(InstallJob, ABundleRelaunchedElevatedIsToldToInstallAtOnce) {
  settings_.bundlePath =
      makeBundle(program_, patchBytes(1, toBytes("NEWDATA"), "b.dat|2|20|21\r\n"));
  // The archive's install open, the last open of a clean job, is refused.
  const int64_t opens = opensOfACleanJob();
  FaultFileSystem fs(platformFileSystem());
  FaultPlan plan;
  plan.kind = FaultPlan::Kind::FailOnce;
  plan.at = opens;
  plan.only = Op::Open;
  plan.failure = {FailureKind::AccessDenied, 5};
  fs.setPlan(plan);
  settings_.fileSystem = &fs;
  settings_.canElevate = [] { return true; };
  std::vector<Text> relaunched;
  settings_.relaunchElevated = [&](const Text& argument) {
    relaunched.push_back(argument);
    return Relaunch::Started;
  };
  view_.answerYes = true;
  run();
  EXPECT_EQ(relaunched, std::vector<Text>{kInstallBundleSwitch});
  EXPECT_EQ(view_.calls.back(), "close");
  EXPECT_EQ(archive(), original_);
}

// An install cut short after its journal reached the disk: its first record write failed.
void interruptInstall(const Text& game, const Bytes& patch, const Text& patchPath) {
  writeFile(patchPath, patch);
  ASSERT_EQ(test::interruptInstall(game, patchPath).status, InstallStatus::RecordWriteFailed);
}

TEST_F(InstallJob, CompletesAnInterruptedInstallBeforeTheDialog) {
  const Bytes first = patchBytes(2, toBytes("FIRST"), "a.dat|0|1|1\r\nc.dat|2|2|2\r\n");
  interruptInstall(game_.text(), first, program_.file("first.patch"));
  view_.choice = {PatchChoice::Kind::Cancelled, {}};
  run();
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{"disable", FakeView::box("提示", "上次中断的补丁安装已完成"),
                                      "ask", "enable"}));
  const Bytes after = archive();
  ASSERT_EQ(after.size(), original_.size() + 5);
  EXPECT_EQ(recordAt(after, 0).dataOffset, static_cast<int32_t>(original_.size()));
  EXPECT_EQ(recordAt(after, 2).dataOffset, static_cast<int32_t>(original_.size()) + 2);

  // Nothing is pending any more: the next press goes straight to the dialog.
  view_ = FakeView();
  view_.choice = {PatchChoice::Kind::Cancelled, {}};
  run();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", "ask", "enable"}));
}

// The completion before the dialog wrote: a patch none of whose names is there then
// ends in a box that says nothing more was written, not that Data.qpk was not changed.
TEST_F(InstallJob, ARefusalAfterTheCompletionSaysNothingMoreWasWritten) {
  const Bytes first = patchBytes(2, toBytes("FIRST"), "a.dat|0|1|1\r\nc.dat|2|2|2\r\n");
  interruptInstall(game_.text(), first, program_.file("first.patch"));
  choosePatch(patchBytes(1, toBytes("X"), "absent.dat|0|1|1\r\n"));
  run();
  EXPECT_EQ(
      view_.calls,
      (std::vector<std::string>{
          "disable", FakeView::box("提示", "上次中断的补丁安装已完成"), "ask",
          FakeView::box("提示", "安装未完成|由于文件名不匹配1个文件未安装"),
          FakeView::box("提示", "补丁未安装，补完上次中断的安装后没有再改动Data.qpk"), "enable"}));
  EXPECT_EQ(archive().size(), original_.size() + 5);
}

// A journal damaged since its install was cut short: the window says so in a box of its
// own before any dialog, asks for no patch, and writes nothing.
TEST_F(InstallJob, ADamagedJournalIsToldBeforeTheDialogAndNothingWritten) {
  const Bytes first = patchBytes(2, toBytes("FIRST"), "a.dat|0|1|1\r\nc.dat|2|2|2\r\n");
  interruptInstall(game_.text(), first, program_.file("first.patch"));
  Bytes damaged = archive();
  damaged[damaged.size() - 200] ^= 0x01;  // a byte of a block image
  writeFile(archive_, damaged);
  view_.choice = {PatchChoice::Kind::Cancelled, {}};
  run();
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{
                "disable",
                FakeView::box("c错误",
                              "Data.qpk末尾的补丁安装记录已损坏，上次中断的安装无法完成，其索引可"
                              "能只改写了一部分，请恢复备份或重新安装游戏"),
                "enable"}));
  EXPECT_EQ(archive(), damaged);
}

TEST_F(InstallJob, AnotherInstallHoldingTheArchiveIsToldAndNothingWritten) {
  FileHandle holder = openFile(archive_);
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);
  choosePatch(patchBytes(1, toBytes("PAYLOAD"), "a.dat|0|1|1\r\n"));
  run();
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{"disable", "ask",
                                      FakeView::box("提示", "另一个程序正在安装补丁，请稍后再试"),
                                      "enable"}));
  EXPECT_EQ(archive(), original_);
}

// Another program cuts the patch while its payload is copied: the window says the patch
// did not open, and the archive is as it was.
TEST_F(InstallJob, APatchCutWhileItIsCopiedSaysThePatchDidNotOpen) {
  choosePatch(patchBytes(1, Bytes(kSpanChunk + 100, 'p'), "a.dat|0|1|1\r\n"));
  test::ChangingFileSystem fs(platformFileSystem(), program_.file("chosen.patch"),
                              test::ChangingFileSystem::Change::Shrink, kPatchHeaderSize, 1,
                              kPatchHeaderSize + 10);
  settings_.fileSystem = &fs;
  run();
  EXPECT_TRUE(fs.changed());
  ASSERT_GE(view_.calls.size(), 2u);
  EXPECT_EQ(view_.calls[view_.calls.size() - 2], kUnreadableBox);
  for (const std::string& call : view_.calls) EXPECT_NE(call, kInstalledBox);
  EXPECT_EQ(archive(), original_);
}

TEST_F(InstallJob, ClosingDuringTheWriteFinishesItAndShowsNothingMore) {
  choosePatch(patchBytes(2, toBytes("PAYLOAD"), "a.dat|0|1|1\r\nc.dat|3|2|2\r\n"));
  view_.onProgress = [this](int) { gate_.close(); };  // the window goes at the first record
  run();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", "ask", "progress 50"}));
  const Bytes after = archive();
  ASSERT_EQ(after.size(), original_.size() + 7);
  EXPECT_EQ(recordAt(after, 0).dataOffset, static_cast<int32_t>(original_.size()));
  EXPECT_EQ(recordAt(after, 2).dataOffset, static_cast<int32_t>(original_.size()) + 3);
}

TEST_F(InstallJob, ClosingBeforeTheWriteLeavesTheArchiveAlone) {
  choosePatch(patchBytes(1, toBytes("PAYLOAD"), "a.dat|0|1|1\r\n"));
  view_.onAsk = [this] { gate_.close(); };  // the window goes while the dialog is up
  run();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", "ask"}));
  EXPECT_EQ(archive(), original_);
  EXPECT_EQ(directoryReads_, 1);
}

// The window's side of closing: it waits for a write under way, and only for that.
TEST_F(InstallJob, ClosingWaitsUntilTheWriteHasEnded) {
  choosePatch(patchBytes(2, toBytes("PAYLOAD"), "a.dat|0|1|1\r\nc.dat|3|2|2\r\n"));
  std::promise<void> inWrite, closed;
  std::shared_future<void> closedSignal = closed.get_future().share();
  view_.onProgress = [&](int percent) {
    if (percent != 50) return;
    inWrite.set_value();
    closedSignal.wait();
  };
  ASSERT_TRUE(gate_.tryStart());
  std::thread job([&] { runInstallJob(view_, gate_, settings_); });
  inWrite.get_future().wait();
  gate_.close();
  EXPECT_FALSE(gate_.waitUntilWritten(std::chrono::milliseconds(50)));
  closed.set_value();
  EXPECT_TRUE(gate_.waitUntilWritten(std::chrono::seconds(30)));
  // Once the wait is over the archive is whole, whatever the job does next.
  const Bytes after = archive();
  ASSERT_EQ(after.size(), original_.size() + 7);
  EXPECT_EQ(recordAt(after, 2).dataOffset, static_cast<int32_t>(original_.size()) + 3);
  job.join();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"disable", "ask", "progress 50"}));
}

TEST(JobGate, WaitReturnsAtOnceWhenNothingIsWritten) {
  JobGate gate;
  gate.close();
  EXPECT_TRUE(gate.waitUntilWritten(std::chrono::milliseconds(0)));
  EXPECT_FALSE(gate.beginWriting());
}

TEST(JobGate, OneStartWinsAmongManyAtOnce) {
  for (int round = 0; round < 50; ++round) {
    JobGate gate;
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clicks;
    for (int i = 0; i < 8; ++i) {
      clicks.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (gate.tryStart()) ++wins;
      });
    }
    go = true;
    for (auto& t : clicks) t.join();
    EXPECT_EQ(wins, 1);
    gate.finish();
    EXPECT_TRUE(gate.tryStart()) << "a finished job lets the next one start";
  }
}

TEST(DialogFilter, FollowsTheSeparatorRule) {
  using namespace std::string_literals;
  struct Case {
    Text setting;
    Text filter;
  };
  const Case cases[] = {
      {"补丁文件（*.patch）|*.patch", "补丁文件（*.patch）\0*.patch\0\0"s},
      {"A|*.a  \t\r\n", "A\0*.a\0\0"s},
      {"A|*.a||", "A\0*.a\0\0"s},
      {"A|*.a|", "A\0*.a\0\0\0"s},
      {"", ""},
      {"   ", ""},
      // 0x81 0x7C is one double-byte character: its second byte is no separator.
      {"\x81|A|*.a", "\x81|A\0*.a\0\0"s},
      {"A|\x81|", "A\0\x81|\0\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(dialogFilter(c.setting), c.filter) << c.setting;
}

TEST(DialogFilter, PatchFilterBytes) {
  // 补丁文件 in code page 936, then the full-width parenthesis A3 A8.
  const Text filter = dialogFilter(kPatchFilter);
  const Bytes start(filter.begin(), filter.begin() + 10);
  EXPECT_EQ(start, (Bytes{0xB2, 0xB9, 0xB6, 0xA1, 0xCE, 0xC4, 0xBC, 0xFE, 0xA3, 0xA8}));
  EXPECT_EQ(filter.size(), 29u);
}

}  // namespace
}  // namespace vardelm::ui
