#include "core/install/install_outcome.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

namespace vardelm {
namespace {

// The expected bytes are written as escapes so that they do not depend on how the compiler encodes
// Chinese literals. 安装成功, for one, takes eight bytes here, two to a character.
TEST(Texts, AreCodePage936Bytes) {
  EXPECT_EQ(Text(texts::kInstalled), "\xB0\xB2\xD7\xB0\xB3\xC9\xB9\xA6");
  EXPECT_EQ(Text(texts::kInfoTitle), "\xCC\xE1\xCA\xBE");
  EXPECT_EQ(Text(texts::kErrorTitle), "c\xB4\xED\xCE\xF3");
}

TEST(MissingMembersText, PutsTheCountBetweenTheTwoParts) {
  // The head is in escapes while the full texts below are plain literals. Matching both ties this
  // file's literals to code page 936 as well.
  const Text head = "\xB0\xB2\xD7\xB0\xCE\xB4\xCD\xEA\xB3\xC9|";  // 安装未完成|
  // rfind with position 0 can match only at the start, so this is a prefix test. The arguments are
  // expected, then installed: 5 and 2 give 3 missing.
  EXPECT_EQ(missingMembersText(5, 2).rfind(head, 0), 0u);
  EXPECT_EQ(missingMembersText(5, 2), Text("安装未完成|由于文件名不匹配3个文件未安装"));
  EXPECT_EQ(missingMembersText(12, 0), Text("安装未完成|由于文件名不匹配12个文件未安装"));
  EXPECT_EQ(missingMembersText(2147483647, 0),
            Text("安装未完成|由于文件名不匹配2147483647个文件未安装"));
}

// Takes installed before expected, the reverse of missingMembersText. The second member of failure
// is 1 with a cause and 0 without one, so a result without a cause carries no error number either.
InstallResult resultOf(bool opened, int32_t installed, int32_t expected, InstallStatus status,
                       FailureKind cause = FailureKind::None, int64_t needed = 0) {
  InstallResult r(status, expected);
  r.archiveOpened = opened;
  r.installedCount = installed;
  r.failure = {cause, cause == FailureKind::None ? 0 : 1};
  r.bytesNeeded = needed;
  return r;
}

// Every outcome of the outcome table has a case here: a new one fails this test until its
// boxes are written down.
TEST(OutcomeMessages, OneClosingStoryPerOutcome) {
  using S = InstallStatus;
  using K = FailureKind;
  const char* const notOpened = "未能打开Data.qpk，请查看安装目录是否正确";
  const char* const inUse = "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁";
  const char* const untouched = "Data.qpk没有被改动";
  const struct {
    std::optional<InstallResult> result;
    Outcome outcome;
    std::vector<std::pair<Text, Text>> boxes;
  } cases[] = {
      {resultOf(true, 3, 3, S::Completed), Outcome::Installed, {{"提示", "安装成功"}}},
      {resultOf(true, 2, 5, S::Completed),
       Outcome::PartlyInstalled,
       {{"提示", "安装未完成|由于文件名不匹配3个文件未安装"}, {"提示", "安装成功"}}},
      {std::nullopt, Outcome::PatchUnreadable, {{"提示", "打开补丁失败"}}},
      // Opening: only what the player can remedy gets its own words.
      {resultOf(false, 0, 5, S::ArchiveNotOpened),
       Outcome::ArchiveNotOpened,
       {{"c错误", notOpened}}},
      {resultOf(false, 0, 5, S::ArchiveNotOpened, K::NotFound),
       Outcome::ArchiveNotOpened,
       {{"c错误", notOpened}}},
      {resultOf(false, 0, 5, S::ArchiveNotOpened, K::Other),
       Outcome::ArchiveNotOpened,
       {{"c错误", notOpened}}},
      {resultOf(false, 0, 5, S::ArchiveNotOpened, K::InUse),
       Outcome::ArchiveInUse,
       {{"c错误", inUse}}},
      {resultOf(false, 0, 5, S::ArchiveNotOpened, K::ReadOnly),
       Outcome::ArchiveReadOnly,
       {{"c错误", "Data.qpk是只读文件，请取消它的只读属性后再安装补丁"}}},
      {resultOf(false, 0, 5, S::ArchiveNotOpened, K::AccessDenied),
       Outcome::ArchiveAccessDenied,
       {{"c错误", "没有修改Data.qpk的权限，补丁未安装"}}},
      // Reading the index: a locked range is the game's; any other error is not.
      {resultOf(true, 0, 5, S::ArchiveUnreadable),
       Outcome::ArchiveNotOpened,
       {{"c错误", notOpened}}},
      {resultOf(true, 0, 5, S::ArchiveUnreadable, K::InUse),
       Outcome::ArchiveInUse,
       {{"c错误", inUse}}},
      {resultOf(true, 0, 5, S::ArchiveUnreadable, K::Other),
       Outcome::ArchiveNotOpened,
       {{"c错误", notOpened}}},
      {resultOf(true, 0, 5, S::ArchiveTooLarge),
       Outcome::ArchiveTooLarge,
       {{"c错误", "Data.qpk过大，无法安装此补丁"}}},
      // Appending: a full disk and a lock have their own words, after the cut-back.
      {resultOf(true, 0, 5, S::PayloadWriteFailed, K::Other),
       Outcome::PayloadWriteFailed,
       {{"c错误", "写入Data.qpk失败，补丁未安装"}}},
      {resultOf(true, 0, 5, S::PayloadWriteFailed, K::NoSpace, 3 << 20),
       Outcome::DiskFull,
       {{"c错误", "磁盘空间不足，补丁未安装（需要3.0 MB可用空间）"}}},
      {resultOf(true, 0, 5, S::PayloadWriteFailed, K::InUse),
       Outcome::ArchiveInUseWhileWriting,
       {{"c错误", inUse}}},
      {resultOf(true, 0, 5, S::NotEnoughSpace, K::None, 1000),
       Outcome::DiskFull,
       {{"c错误", "磁盘空间不足，补丁未安装（需要1 KB可用空间）"}}},
      // A record write that fails leaves part installed: that is what the player must
      // know, whatever the cause.
      {resultOf(true, 1, 5, S::RecordWriteFailed),
       Outcome::RecordWriteFailed,
       {{"c错误", "写入Data.qpk失败，补丁未能完整安装"}}},
      {resultOf(true, 1, 5, S::RecordWriteFailed, K::InUse),
       Outcome::RecordWriteFailed,
       {{"c错误", "写入Data.qpk失败，补丁未能完整安装"}}},
      {resultOf(true, 0, 5, S::AnotherInstall),
       Outcome::AnotherInstall,
       {{"提示", "另一个程序正在安装补丁，请稍后再试"}}},
      // Our own lock that cannot be taken says nothing of the game: no in-use box.
      {resultOf(true, 0, 5, S::LockFailed), Outcome::ArchiveNotOpened, {{"c错误", notOpened}}},
      // A patch that changed or failed while it was copied, or whose payload holds the
      // journal's mark, is a patch that did not open.
      {resultOf(true, 0, 5, S::PatchShrank), Outcome::PatchUnreadable, {{"提示", "打开补丁失败"}}},
      {resultOf(true, 0, 5, S::PatchReadFailed),
       Outcome::PatchUnreadable,
       {{"提示", "打开补丁失败"}}},
      {resultOf(true, 0, 5, S::PatchHoldsJournalMark),
       Outcome::PatchUnreadable,
       {{"提示", "打开补丁失败"}}},
      // An interrupted install that could not be completed first is left in part.
      {resultOf(true, 1, 5, S::InterruptedNotCompleted),
       Outcome::RecordWriteFailed,
       {{"c错误", "写入Data.qpk失败，补丁未能完整安装"}}},
      // Nothing written: the missing members are counted, then what became of the rest.
      {resultOf(true, 0, 5, S::NothingMatched),
       Outcome::NothingMatched,
       {{"提示", "安装未完成|由于文件名不匹配5个文件未安装"},
        {"提示", "补丁未安装，Data.qpk没有被改动"}}},
      {resultOf(true, 3, 3, S::AlreadyInstalled),
       Outcome::AlreadyInstalled,
       {{"提示", "这个补丁已经安装过了"}}},
      {resultOf(true, 2, 5, S::AlreadyInstalled),
       Outcome::AlreadyInstalledInPart,
       {{"提示", "安装未完成|由于文件名不匹配3个文件未安装"}, {"提示", "这个补丁已经安装过了"}}},
      {resultOf(true, 0, 5, S::JournalDamaged),
       Outcome::JournalDamaged,
       {{"c错误",
         "Data.qpk末尾的补丁安装记录已损坏，上次中断的安装无法完成，"
         "其索引可能只改写了一部分，请恢复备份或重新安装游戏"}}},
      // vpatch restore's refusals.
      {resultOf(false, 0, 0, S::BackupUnreadable, K::NotFound),
       Outcome::BackupUnreadable,
       {{"c错误", Text("未能读取备份文件，") + untouched}}},
      {resultOf(true, 0, 0, S::BackupDamaged),
       Outcome::BackupDamaged,
       {{"c错误", Text("备份文件不完整或已损坏，") + untouched}}},
      {resultOf(true, 0, 0, S::BackupOfAnotherArchive),
       Outcome::BackupOfAnotherArchive,
       {{"c错误", Text("这个备份不是这个Data.qpk的备份，可能是别的游戏目录或别的游戏版本的备份，"
                       "请检查游戏目录和备份文件，") +
                      untouched}}},
      {resultOf(true, 0, 0, S::ArchiveChangedSinceBackup),
       Outcome::ArchiveChangedSinceBackup,
       {{"c错误",
         Text("Data.qpk的数据与备份时不同，可能这个备份是另一份装了别的补丁的Data.qpk的备份，"
              "也可能Data.qpk在备份后被其他程序改动过或因断电损坏，不能用这个备份还原，") +
             untouched}}},
      {resultOf(true, 0, 0, S::ArchiveShorterThanBackup),
       Outcome::ArchiveShorterThanBackup,
       {{"c错误", Text("Data.qpk比备份时短，可能它被截短了，也可能这个备份是另一份装了更多补丁的"
                       "Data.qpk的备份，不能用这个备份还原，") +
                      untouched}}},
      // vpatch backup's refusal of a copy cut short.
      {resultOf(true, 0, 0, S::ArchiveIncomplete),
       Outcome::ArchiveIncomplete,
       {{"c错误", "Data.qpk不完整，比它的索引所记的短，不能备份"}}},
  };
  std::set<Outcome> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    EXPECT_EQ(outcomeOf(c.result), c.outcome);
    covered.insert(c.outcome);
    std::vector<std::pair<Text, Text>> boxes;
    for (const auto& m : outcomeMessages(c.result)) {
      boxes.emplace_back(m.title, m.text);
      EXPECT_FALSE(m.offersElevation);
    }
    EXPECT_EQ(boxes, c.boxes);
  }
#define VARDELM_OUTCOME_CASE(name) {Outcome::name, #name},
  const std::pair<Outcome, const char*> table[] = {VARDELM_OUTCOMES(VARDELM_OUTCOME_CASE)};
#undef VARDELM_OUTCOME_CASE
  static_assert(std::size(table) == kOutcomeCount);
  for (const auto& [outcome, name] : table)
    EXPECT_EQ(covered.count(outcome), 1u) << "no case above ends in Outcome::" << name;
}

// Once the run has completed an interrupted install, which wrote, no box or line says
// Data.qpk was not changed: the refusals end in kNothingMoreWritten instead, the install's
// and the restore's alike; other texts stay as they are.
TEST(OutcomeMessages, AfterACompletionNoRefusalSaysTheArchiveWasNotChanged) {
  using S = InstallStatus;
  const Text untouched = "没有被改动";
  const Text nothingMore = "补完上次中断的安装后没有再改动Data.qpk";
  int changed = 0;
  for (const S status : {S::Completed,
                         S::ArchiveNotOpened,
                         S::AnotherInstall,
                         S::LockFailed,
                         S::ArchiveUnreadable,
                         S::ArchiveTooLarge,
                         S::PayloadWriteFailed,
                         S::RecordWriteFailed,
                         S::InterruptedNotCompleted,
                         S::JournalDamaged,
                         S::PatchShrank,
                         S::PatchReadFailed,
                         S::PatchHoldsJournalMark,
                         S::NotEnoughSpace,
                         S::NothingMatched,
                         S::AlreadyInstalled,
                         S::BackupUnreadable,
                         S::BackupDamaged,
                         S::BackupOfAnotherArchive,
                         S::ArchiveChangedSinceBackup,
                         S::ArchiveShorterThanBackup,
                         S::ArchiveIncomplete}) {
    SCOPED_TRACE(static_cast<int>(status));
    InstallResult plain = resultOf(true, 0, 5, status);
    InstallResult after = plain;
    after.completedInterrupted = true;
    for (const auto& messages : {std::pair{outcomeMessages(plain), outcomeMessages(after)},
                                 std::pair{restoreMessages(plain), restoreMessages(after)}}) {
      ASSERT_EQ(messages.first.size(), messages.second.size());
      for (size_t k = 0; k < messages.first.size(); ++k) {
        const Text& before = messages.first[k].text;
        const Text& now = messages.second[k].text;
        EXPECT_EQ(now.find(untouched), Text::npos) << now;
        if (before.find(untouched) == Text::npos) {
          EXPECT_EQ(now, before);
          continue;
        }
        ++changed;
        EXPECT_EQ(now.substr(now.size() - nothingMore.size()), nothingMore);
        EXPECT_EQ(now, refusalText(before, after));
      }
    }
  }
  EXPECT_GE(changed, 8);
  const InstallResult nothing = [] {
    InstallResult r = resultOf(true, 0, 5, InstallStatus::NothingMatched);
    r.completedInterrupted = true;
    return r;
  }();
  EXPECT_EQ(outcomeMessages(nothing).back().text,
            Text("补丁未安装，补完上次中断的安装后没有再改动Data.qpk"));
  InstallResult notRestored = resultOf(true, 0, 5, InstallStatus::PayloadWriteFailed);
  notRestored.completedInterrupted = true;
  EXPECT_EQ(restoreMessages(notRestored).back().text,
            Text("写入Data.qpk失败，Data.qpk没有被还原，补完上次中断的安装后没有再改动Data.qpk"));
  EXPECT_EQ(refusalText(texts::kInstalled, nothing), Text(texts::kInstalled));
  // What was completed was a restore cut short: the words say so.
  InstallResult afterRestore = nothing;
  afterRestore.interruptedRestore = true;
  EXPECT_EQ(outcomeMessages(afterRestore).back().text,
            Text("补丁未安装，补完上次中断的还原后没有再改动Data.qpk"));
  InstallResult anotherBackup = resultOf(true, 0, 0, InstallStatus::BackupOfAnotherArchive);
  anotherBackup.completedInterrupted = anotherBackup.interruptedRestore = true;
  const Text refused = restoreMessages(anotherBackup).back().text;
  EXPECT_EQ(refused.substr(refused.size() - Text(texts::kNothingMoreWrittenAfterRestore).size()),
            Text("补完上次中断的还原后没有再改动Data.qpk"));
}

// The offer is made only for a plain denial and only when elevation is possible; a
// read-only attribute binds administrators too, so it is never offered there.
TEST(OutcomeMessages, ElevationIsOfferedOnlyForADenialItCouldCure) {
  const InstallResult denied =
      resultOf(false, 0, 5, InstallStatus::ArchiveNotOpened, FailureKind::AccessDenied);
  const auto offer = outcomeMessages(denied, true);
  // An assertion, not an expectation, because offer[0] is read next.
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_TRUE(offer[0].offersElevation);
  EXPECT_EQ(Text(offer[0].title), "c错误");
  EXPECT_EQ(offer[0].text, Text("没有修改Data.qpk的权限。是否以管理员身份重新运行补丁安装程序？"));

  // Where elevation is not possible, the same denial falls back to the plain statement that the
  // patch was not installed, with no question to answer.
  const auto elevated = outcomeMessages(denied, false);
  ASSERT_EQ(elevated.size(), 1u);
  EXPECT_FALSE(elevated[0].offersElevation);
  EXPECT_EQ(elevated[0].text, Text("没有修改Data.qpk的权限，补丁未安装"));

  for (FailureKind other : {FailureKind::ReadOnly, FailureKind::InUse, FailureKind::NotFound,
                            FailureKind::NoSpace, FailureKind::Other}) {
    for (const auto& m :
         outcomeMessages(resultOf(false, 0, 5, InstallStatus::ArchiveNotOpened, other), true))
      EXPECT_FALSE(m.offersElevation) << static_cast<int>(other);
  }
}

// The unit is chosen from the bytes before rounding, so 1048575 stays in KB and reads 1024 KB, not
// 1.0 MB. KB round up to a whole number and are at least 1, even for 0 bytes. MB and GB round up
// to a tenth: 12900000 bytes are about 12.302 MB and read 12.4 MB. Rounding down would name an
// amount that is still too small.
TEST(DiskFullText, RoundsTheAmountUpInAUnitAPlayerReads) {
  const struct {
    int64_t bytes;
    const char* amount;
  } cases[] = {
      {0, "1 KB"},
      {1, "1 KB"},
      {1024, "1 KB"},
      {1025, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1048577, "1.1 MB"},
      {12900000, "12.4 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {2147483647, "2.0 GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(diskFullText(c.bytes),
              Text("磁盘空间不足，补丁未安装（需要") + c.amount + "可用空间）")
        << c.bytes;
}

}  // namespace
}  // namespace vardelm
