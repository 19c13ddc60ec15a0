// How an install ended, and the words the user reads about it. The window and vpatch
// show the same texts (code page 936).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/install/install_result.h"
#include "core/text/bytes.h"

namespace vardelm {

// Every outcome as X(name): the enum below, and kOutcomeCount, against which vpatch's
// table of exit codes, JSON keys and streams (cli/exit_codes.h) is checked when it
// compiles. A new outcome is a row here, its boxes in outcomeMessages and a row there.
#define VARDELM_OUTCOMES(X)                                                                        \
  X(Installed)          /* every member installed */                                               \
  X(PartlyInstalled)    /* installed, some members not in the archive */                           \
  X(PatchUnreadable)    /* the patch did not open, is not a patch, or failed while copied */       \
  X(ArchiveNotOpened)   /* no Data.qpk in the directory, or it could not be opened or read */      \
  X(AnotherInstall)     /* another program is installing into the archive; nothing written */      \
  X(ArchiveTooLarge)    /* the new data offsets could not address the payload */                   \
  X(PayloadWriteFailed) /* nothing installed, the archive is as it was */                          \
  X(RecordWriteFailed)  /* installed in part, every record points at real data */                  \
  X(ArchiveInUse)       /* another program holds Data.qpk (it is untouched) */                     \
  X(ArchiveInUseWhileWriting) /* another program locked what the append wrote; cut back */         \
  X(ArchiveReadOnly)          /* Data.qpk has the read-only attribute */                           \
  X(ArchiveAccessDenied)      /* this user may not write Data.qpk */                               \
  X(DiskFull)                 /* no room for the payload; nothing installed, cut back if begun */  \
  X(NothingMatched)           /* no member of the patch is in the archive; nothing written */      \
  X(AlreadyInstalled)         /* the archive holds this patch already; nothing written */          \
  X(AlreadyInstalledInPart)   /* the same, and some members of the patch are not in the archive */ \
  X(JournalDamaged)           /* the archive ends in a damaged journal; nothing written */         \
  /* vpatch restore's refusals (the InstallStatus of the same names); nothing written. */          \
  X(BackupUnreadable)          /* the backup did not open or read */                               \
  X(BackupDamaged)             /* the backup is cut short or fails its checksum */                 \
  X(BackupOfAnotherArchive)    /* the backup is not of this archive */                             \
  X(ArchiveChangedSinceBackup) /* its header, names or data changed since the backup */            \
  X(ArchiveShorterThanBackup)  /* the archive is shorter than the backup's L */

enum class Outcome {
#define VARDELM_OUTCOME_ENUMERATOR(name) name,
  VARDELM_OUTCOMES(VARDELM_OUTCOME_ENUMERATOR)
#undef VARDELM_OUTCOME_ENUMERATOR
};

#define VARDELM_OUTCOME_ONE(name) +1
inline constexpr size_t kOutcomeCount = 0 VARDELM_OUTCOMES(VARDELM_OUTCOME_ONE);
#undef VARDELM_OUTCOME_ONE

// nullopt stands for a patch that could not be read; a patch that shrank or failed to
// read while its payload was copied ends the same way.
Outcome outcomeOf(const std::optional<InstallResult>& result);

// The texts the user reads, byte for byte as the program has always shown them (code page
// 936 once compiled): every text a box or vpatch shows, both box titles too. They are one
// list so that a check can cover each one (the players' guide quotes them all): a text is
// added here as X(name, "text") and is then texts::name. The leading "c" of the error
// title is part of the title the program shows; it is kept like every other byte here,
// not a typo to correct.
#define VARDELM_TEXTS(X)                                                               \
  X(kInfoTitle, "提示")                                                                \
  X(kErrorTitle, "c错误")                                                              \
  X(kInstalled, "安装成功")                                                            \
  /* After the missing-member text when no member was found, and in vpatch after */    \
  /* kPatchUnreadable for a patch that failed once its data was appended: nothing */   \
  /* was written. */                                                                   \
  X(kNothingInstalled, "补丁未安装，Data.qpk没有被改动")                               \
  X(kAlreadyInstalled, "这个补丁已经安装过了")                                         \
  X(kPatchUnreadable, "打开补丁失败")                                                  \
  X(kArchiveNotOpened, "未能打开Data.qpk，请查看安装目录是否正确")                     \
  X(kPayloadWriteFailed, "写入Data.qpk失败，补丁未安装")                               \
  X(kRecordWriteFailed, "写入Data.qpk失败，补丁未能完整安装")                          \
  X(kArchiveTooLarge, "Data.qpk过大，无法安装此补丁")                                  \
  X(kAnotherInstall, "另一个程序正在安装补丁，请稍后再试")                             \
  X(kInterruptedCompleted, "上次中断的补丁安装已完成")                                 \
  /* An install cut short left a journal damaged since: it cannot be completed. */     \
  X(kJournalDamaged,                                                                   \
    "Data.qpk末尾的补丁安装记录已损坏，"                                  \
    "上次中断的安装无法完成，"                                             \
    "其索引可能只改写了一部分，"                                          \
    "请恢复备份或重新安装游戏")                                                        \
  X(kArchiveInUse, "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁")                 \
  X(kArchiveReadOnly, "Data.qpk是只读文件，请取消它的只读属性后再安装补丁")            \
  /* A Yes/No box: Yes starts the program again elevated. */                           \
  X(kOfferElevation, "没有修改Data.qpk的权限。是否以管理员身份重新运行补丁安装程序？") \
  X(kNoPermission, "没有修改Data.qpk的权限，补丁未安装")                               \
  /* vpatch's advice after kNoPermission when elevation could help. */                 \
  X(kRunAsAdministrator, "请以管理员身份运行命令提示符后重试")                         \
  /* diskFullText: kDiskFull, then the amount between these two. */                    \
  X(kDiskFull, "磁盘空间不足，补丁未安装")                                             \
  X(kSpaceNeededBefore, "（需要")                                                      \
  X(kSpaceNeededAfter, "可用空间）")                                                   \
  /* missingMembersText: the count goes between these two. */                          \
  X(kMissingMembersBefore, "安装未完成|由于文件名不匹配")                              \
  X(kMissingMembersAfter, "个文件未安装")                                              \
  /* vpatch's, when neither --dir nor Config.ini gives a game folder. */               \
  X(kNoGameFolder, "未指定游戏目录，请用 --dir 指定，或先在安装程序里选择")            \
  /* vpatch's, after kRecordWriteFailed: the journal stays for the next try. */        \
  X(kRepairLater, "Data.qpk里已记下这次安装，运行 vpatch repair 即可补完")             \
  /* vpatch repair's, when the archive ends in no interrupted install. */              \
  X(kNothingToRepair, "没有中断的补丁安装，无需修复")                                  \
  /* vpatch repair --discard's, just before it cuts a damaged journal off. */          \
  X(kDiscardingJournal,                                                                \
    "正在删除Data.qpk末尾损坏的补丁安装记录："                         \
    "上次中断的安装不会再补完，"                                          \
    "它的索引可能一直只改写了一部分")                                                  \
  /* The window's own, titled kErrorTitle, when it could not be built. */              \
  X(kWindowNotCreated, "加载窗口失败")                                                 \
  /* vpatch backup's and restore's. */                                                 \
  X(kBackedUp,                                                                         \
    "Data.qpk已备份，"                                                             \
    "用 vpatch restore 可还原到现在的样子")                                            \
  X(kRestored, "Data.qpk已还原到备份时的样子")                                         \
  X(kNothingToRestore, "Data.qpk与备份时相同，无需还原")                               \
  X(kBackupUnreadable, "未能读取备份文件，Data.qpk没有被改动")                         \
  X(kBackupDamaged, "备份文件不完整或已损坏，Data.qpk没有被改动")                      \
  X(kBackupOfAnotherArchive,                                                           \
    "这个备份不是这个Data.qpk的备份，"                                     \
    "Data.qpk没有被改动")                                                              \
  X(kArchiveChangedSinceBackup,                                                        \
    "Data.qpk在备份后被其他程序改动过，"                                  \
    "不能用这个备份还原，Data.qpk没有被改动")                                          \
  X(kArchiveShorterThanBackup,                                                         \
    "Data.qpk比备份时短，"                                                       \
    "不能用这个备份还原，Data.qpk没有被改动")                                          \
  /* restore's, for a write that failed before any record was touched. */              \
  X(kRestoreNotDone,                                                                   \
    "写入Data.qpk失败，"                                                          \
    "Data.qpk没有被还原，也没有被改动")                                                \
  /* restore's, for a write that failed later: running it again finishes. */           \
  X(kRestoreNotFinished,                                                               \
    "写入Data.qpk失败，还原未完成，"                                        \
    "请再运行一次 vpatch restore")                                                     \
  /* A restore cut short, told as a restore: its journal completed (by the */          \
  /* window's 安装, an install, vpatch repair or the next restore), its journal */   \
  /* that could not be, and a restore holding the archive's lock. */                   \
  X(kRestoreCompleted,                                                                 \
    "上次中断的还原已完成，"                                                \
    "Data.qpk已还原到备份时的样子")                                                    \
  X(kRestoreCutShort,                                                                  \
    "上次还原Data.qpk时被中断，还原未完成，"                            \
    "请再运行一次同一个还原")                                                          \
  X(kRestoreRunning, "正在还原Data.qpk，请等还原完成后再试")                           \
  /* The window's, titled kErrorTitle, when the system gives no path of */             \
  /* the program that its file calls take (too long, or a character code */            \
  /* page 936 lacks): it cannot reach the Config.ini beside it. */                     \
  X(kProgramPathUnusable, "程序所在路径过长或含有无法使用的字符，请将程序移到其他文件夹后再运行")

namespace texts {
#define VARDELM_TEXT_CONSTANT(name, text) inline constexpr char name[] = text;
VARDELM_TEXTS(VARDELM_TEXT_CONSTANT)
#undef VARDELM_TEXT_CONSTANT

#define VARDELM_TEXT_IN_LIST(name, text) name,
inline constexpr const char* kAll[] = {VARDELM_TEXTS(VARDELM_TEXT_IN_LIST)};
#undef VARDELM_TEXT_IN_LIST
}  // namespace texts

// kDiskFull with the space the payload needs: "（需要12.4 MB可用空间）", the amount
// rounded up, in KB below one MB, in GB from one GB on.
Text diskFullText(int64_t bytesNeeded);

// kMissingMembersBefore + the missing count as "%.13g" prints it + kMissingMembersAfter.
Text missingMembersText(int32_t expectedCount, int32_t installedCount);

struct OutcomeMessage {
  const char* title;
  Text text;
  // A Yes/No box: Yes starts the program again with the administrator's rights.
  bool offersElevation = false;
};

// The boxes that close an install, in the order they are shown. canElevate: the
// process could be started again with rights it lacks now; a denied archive then
// offers that instead of only saying it was denied (never when already elevated, so
// the offer cannot repeat).
std::vector<OutcomeMessage> outcomeMessages(const std::optional<InstallResult>& result,
                                            bool canElevate = false);

// What a completion of a journal an earlier run left says: kRestoreCompleted for a
// restore's, kInterruptedCompleted for an install's.
const char* completionText(const InstallResult& result);

// The same for vpatch restore's result: its failed writes have their own words (nothing
// was changed, or running it again finishes), the rest are the install's.
std::vector<OutcomeMessage> restoreMessages(const InstallResult& result);

}  // namespace vardelm
