#include "core/install_outcome.h"

#include <gtest/gtest.h>

namespace vardelm {
namespace {

TEST(Texts, AreCodePage936Bytes) {
  EXPECT_EQ(Text(texts::kInstalled), "\xB0\xB2\xD7\xB0\xB3\xC9\xB9\xA6");
  EXPECT_EQ(Text(texts::kInfoTitle), "\xCC\xE1\xCA\xBE");
  EXPECT_EQ(Text(texts::kErrorTitle), "c\xB4\xED\xCE\xF3");
}

TEST(MissingMembersText, PutsTheCountBetweenTheTwoParts) {
  const Text head = "\xB0\xB2\xD7\xB0\xCE\xB4\xCD\xEA\xB3\xC9|";  // 安装未完成|
  EXPECT_EQ(missingMembersText(5, 2).rfind(head, 0), 0u);
  EXPECT_EQ(missingMembersText(5, 2), Text("安装未完成|由于文件名不匹配3个文件未安装"));
  EXPECT_EQ(missingMembersText(12, 0), Text("安装未完成|由于文件名不匹配12个文件未安装"));
  EXPECT_EQ(missingMembersText(2147483647, 0),
            Text("安装未完成|由于文件名不匹配2147483647个文件未安装"));
}

TEST(OutcomeMessages, OneClosingStoryPerOutcome) {
  InstallResult all{true, 3, 3, InstallStatus::Completed};
  InstallResult part{true, 2, 5, InstallStatus::Completed};
  InstallResult closed{false, 0, 5, InstallStatus::ArchiveNotOpened};
  InstallResult torn{true, 1, 5, InstallStatus::RecordWriteFailed};
  InstallResult full{true, 0, 5, InstallStatus::PayloadWriteFailed};
  InstallResult big{true, 0, 5, InstallStatus::ArchiveTooLarge};
  InstallResult unreadable{true, 0, 5, InstallStatus::ArchiveUnreadable};
  InstallResult busy{true, 0, 5, InstallStatus::AnotherInstall};
  InstallResult unlockable{true, 0, 5, InstallStatus::LockFailed};
  const struct {
    std::optional<InstallResult> result;
    Outcome outcome;
    std::vector<std::pair<Text, Text>> boxes;
  } cases[] = {
      {all, Outcome::Installed, {{"提示", "安装成功"}}},
      {part,
       Outcome::PartlyInstalled,
       {{"提示", "安装未完成|由于文件名不匹配3个文件未安装"}, {"提示", "安装成功"}}},
      {std::nullopt, Outcome::PatchUnreadable, {{"提示", "打开补丁失败"}}},
      {closed, Outcome::ArchiveNotOpened, {{"c错误", "未能打开Data.qpk，请查看安装目录是否正确"}}},
      {unreadable,
       Outcome::ArchiveNotOpened,
       {{"c错误", "未能打开Data.qpk，请查看安装目录是否正确"}}},
      {torn, Outcome::RecordWriteFailed, {{"c错误", "写入Data.qpk失败，补丁未能完整安装"}}},
      {full, Outcome::PayloadWriteFailed, {{"c错误", "写入Data.qpk失败，补丁未安装"}}},
      {big, Outcome::ArchiveTooLarge, {{"c错误", "Data.qpk过大，无法安装此补丁"}}},
      {busy, Outcome::AnotherInstall, {{"提示", "另一个程序正在安装补丁，请稍后再试"}}},
      {unlockable,
       Outcome::ArchiveNotOpened,
       {{"c错误", "未能打开Data.qpk，请查看安装目录是否正确"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf(c.result), c.outcome);
    std::vector<std::pair<Text, Text>> boxes;
    for (const auto& m : outcomeMessages(c.result)) boxes.emplace_back(m.title, m.text);
    EXPECT_EQ(boxes, c.boxes);
  }
}

}  // namespace
}  // namespace vardelm
