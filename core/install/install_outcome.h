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
// compiles. What a new outcome takes: docs/DESIGN.md, "The way of one install" (a new reason
// to refuse an install).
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
  X(ArchiveShorterThanBackup)  /* the archive is shorter than the backup's L */                    \
  /* vpatch backup's refusal of an archive no backup could restore; nothing written. */            \
  X(ArchiveIncomplete)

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
#define VARDELM_TEXTS(X)                                                                              \
  X(kInfoTitle, "提示")                                                                               \
  X(kErrorTitle, "c错误")                                                                             \
  X(kInstalled, "安装成功")                                                                           \
  /* After the missing-member text when no member was found, and in vpatch after */                   \
  /* kPatchUnreadable for a patch that failed once its data was appended: nothing */                  \
  /* was written. */                                                                                  \
  X(kNothingInstalled, "补丁未安装，Data.qpk没有被改动")                                              \
  X(kAlreadyInstalled, "这个补丁已经安装过了")                                                        \
  X(kPatchUnreadable, "打开补丁失败")                                                                 \
  X(kArchiveNotOpened, "未能打开Data.qpk，请查看安装目录是否正确")                                    \
  X(kPayloadWriteFailed, "写入Data.qpk失败，补丁未安装")                                              \
  X(kRecordWriteFailed, "写入Data.qpk失败，补丁未能完整安装")                                         \
  X(kArchiveTooLarge, "Data.qpk过大，无法安装此补丁")                                                 \
  X(kAnotherInstall, "另一个程序正在安装补丁，请稍后再试")                                            \
  X(kInterruptedCompleted, "上次中断的补丁安装已完成")                                                \
  /* An install cut short left a journal damaged since: it cannot be completed. */                    \
  X(kJournalDamaged,                                                                                  \
    "Data.qpk末尾的补丁安装记录已损坏，"                                                 \
    "上次中断的安装无法完成，"                                                            \
    "其索引可能只改写了一部分，"                                                         \
    "请恢复备份或重新安装游戏")                                                                       \
  X(kArchiveInUse, "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁")                                \
  X(kArchiveReadOnly, "Data.qpk是只读文件，请取消它的只读属性后再安装补丁")                           \
  /* A Yes/No box: Yes starts the program again elevated. */                                          \
  X(kOfferElevation, "没有修改Data.qpk的权限。是否以管理员身份重新运行补丁安装程序？")                \
  X(kNoPermission, "没有修改Data.qpk的权限，补丁未安装")                                              \
  /* vpatch's advice after kNoPermission when elevation could help. */                                \
  X(kRunAsAdministrator, "请以管理员身份运行命令提示符后重试")                                        \
  /* diskFullText: kDiskFull, then the amount between these two. */                                   \
  X(kDiskFull, "磁盘空间不足，补丁未安装")                                                            \
  X(kSpaceNeededBefore, "（需要")                                                                     \
  X(kSpaceNeededAfter, "可用空间）")                                                                  \
  /* missingMembersText: the count goes between these two. */                                         \
  X(kMissingMembersBefore, "安装未完成|由于文件名不匹配")                                             \
  X(kMissingMembersAfter, "个文件未安装")                                                             \
  /* vpatch's, when neither --dir nor Config.ini gives a game folder. */                              \
  X(kNoGameFolder, "未指定游戏目录，请用 --dir 指定，或先在安装程序里选择")                           \
  /* vpatch's, after kRecordWriteFailed: the journal stays for the next try. */                       \
  X(kRepairLater, "Data.qpk里已记下这次安装，运行 vpatch repair 即可补完")                            \
  /* vpatch repair's, when the archive ends in no interrupted install. */                             \
  X(kNothingToRepair, "没有中断的补丁安装，无需修复")                                                 \
  /* vpatch repair --discard's, just before it cuts a damaged journal off. */                         \
  X(kDiscardingJournal,                                                                               \
    "正在删除Data.qpk末尾损坏的补丁安装记录："                                        \
    "上次中断的安装不会再补完，"                                                         \
    "它的索引可能一直只改写了一部分")                                                                 \
  /* The window's own, titled kErrorTitle, when it could not be built. */                             \
  X(kWindowNotCreated, "加载窗口失败")                                                                \
  /* vpatch backup's and restore's. */                                                                \
  X(kBackedUp,                                                                                        \
    "Data.qpk已备份，"                                                                            \
    "用 vpatch restore 可还原到现在的样子")                                                           \
  X(kRestored, "Data.qpk已还原到备份时的样子")                                                        \
  X(kNothingToRestore, "Data.qpk与备份时相同，无需还原")                                              \
  X(kBackupUnreadable, "未能读取备份文件，Data.qpk没有被改动")                                        \
  X(kBackupDamaged, "备份文件不完整或已损坏，Data.qpk没有被改动")                                     \
  /* A wrong backup told as what it most likely is: the count or the names do not */                  \
  /* fit; they fit but the archive is shorter; the index fits, the data differs. */                   \
  X(kBackupOfAnotherArchive,                                                                          \
    "这个备份不是这个Data.qpk的备份，"                                                    \
    "可能是别的游戏目录或别的游戏版本的备份，"                                    \
    "请检查游戏目录和备份文件，Data.qpk没有被改动")                                                   \
  X(kArchiveChangedSinceBackup,                                                                       \
    "Data.qpk的数据与备份时不同，"                                                          \
    "可能这个备份是另一份装了别的补丁的Data.qpk的备份，"                         \
    "也可能Data.qpk在备份后被其他程序改动过或因断电损坏，"                      \
    "不能用这个备份还原，Data.qpk没有被改动")                                                         \
  X(kArchiveShorterThanBackup,                                                                        \
    "Data.qpk比备份时短，可能它被截短了，"                                              \
    "也可能这个备份是另一份装了更多补丁的Data.qpk的备份，"                      \
    "不能用这个备份还原，Data.qpk没有被改动")                                                         \
  /* vpatch backup's, for an archive shorter than what its index states (a copy */                    \
  /* cut short): no backup of it could be restored. */                                                \
  X(kArchiveIncomplete, "Data.qpk不完整，比它的索引所记的短，不能备份")                               \
  /* In place of "Data.qpk没有被改动" (and restore's "也没有被改动") at the end of */      \
  /* a refusal that follows kInterruptedCompleted in the same run: that completion */                 \
  /* did write. */                                                                                    \
  X(kNothingMoreWritten, "补完上次中断的安装后没有再改动Data.qpk")                                    \
  /* The same where what was completed was a restore cut short. */                                    \
  X(kNothingMoreWrittenAfterRestore, "补完上次中断的还原后没有再改动Data.qpk")                        \
  /* restore's, for a write that failed before any record was touched. */                             \
  X(kRestoreNotDone,                                                                                  \
    "写入Data.qpk失败，"                                                                         \
    "Data.qpk没有被还原，也没有被改动")                                                               \
  /* restore's, for a write that failed later: running it again finishes. */                          \
  X(kRestoreNotFinished,                                                                              \
    "写入Data.qpk失败，还原未完成，"                                                       \
    "请再运行一次 vpatch restore")                                                                    \
  /* A restore cut short, told as a restore: its journal completed (by the */                         \
  /* window's 安装, an install, vpatch repair or the next restore), its journal */                  \
  /* that could not be, and a restore holding the archive's lock. */                                  \
  X(kRestoreCompleted,                                                                                \
    "上次中断的还原已完成，"                                                               \
    "Data.qpk已还原到备份时的样子")                                                                   \
  X(kRestoreCutShort,                                                                                 \
    "上次还原Data.qpk时被中断，还原未完成，"                                           \
    "请再运行一次同一个还原")                                                                         \
  X(kRestoreRunning, "正在还原Data.qpk，请等还原完成后再试")                                          \
  /* The window's, titled kErrorTitle, when the system gives no path of */                            \
  /* the program that its file calls take (too long, or a character code */                           \
  /* page 936 lacks): it cannot reach the Config.ini beside it. */                                    \
  X(kProgramPathUnusable, "程序所在路径过长或含有无法使用的字符，请将程序移到其他文件夹后再运行")     \
  /* vpatch backup's, after kBackedUp: the file's path between the first two, */                      \
  /* its size before kByteUnit. */                                                                    \
  X(kBackupFile, "备份文件：")                                                                        \
  X(kBackupSize, "，大小")                                                                            \
  X(kByteUnit, "字节")                                                                                \
  /* backup --force's, before the path an older backup at the name was moved to. */                   \
  X(kOldBackupKept, "原来的同名备份文件已改名为：")                                                   \
  /* vpatch restore's: kWouldCut or kHaveCut, the bytes, kBytesThenRecords, the */                    \
  /* records, kRecordsIndex. */                                                                       \
  X(kWouldCut, "将去掉")                                                                              \
  X(kHaveCut, "已去掉")                                                                               \
  X(kBytesThenRecords, "字节，改回")                                                                  \
  X(kRecordsIndex, "个文件的索引")                                                                    \
  X(kWouldCompleteInterrupted, "还原之前会先补完上次中断的补丁安装")                                  \
  X(kWouldCompleteRestore, "还原之前会先补完上次中断的还原")                                          \
  /* restore without a backup file: the backups beside the program. */                                \
  X(kNoBackupFound, "备份文件夹里没有这个Data.qpk的备份，Data.qpk没有被改动")                         \
  X(kRestoringFrom, "用这个备份还原：")                                                               \
  X(kChooseBackup, "这个Data.qpk有多个备份，请输入要用的备份前面的编号，再按回车：")                  \
  X(kSeveralBackups, "这个Data.qpk有多个备份，请指定用哪一个还原，Data.qpk没有被改动")                \
  X(kNoBackupChosen, "没有选择备份，Data.qpk没有被改动")                                              \
  /* After kNothingToRestore, before the others' paths: the player may have */                        \
  /* backed up after the installs. */                                                                 \
  X(kOtherBackups,                                                                                    \
    "同一文件夹里还有这个Data.qpk的其他备份，"                                        \
    "如果这个备份是在装补丁之后做的，请改用更早的备份：")                                             \
  /* vpatch.exe alone, started by a double-click: what it is, then a key. */                          \
  X(kGreeting, "vpatch.exe 是补丁工具的命令行程序，要在命令提示符里带上命令运行")                     \
  X(kGreetingWhere,                                                                                   \
    "安装补丁请双击 QuorvelPatcher.exe；"                                                     \
    "备份和还原 Data.qpk 请双击 备份Data.qpk.bat 和 还原Data.qpk.bat")                                \
  X(kPressAnyKey, "详见 使用说明.txt。按任意键关闭")                                                  \
  /* vpatch alone in a script or a console of its own: before the English. */                         \
  X(kNoCommand, "没有给出命令，什么也没有做；用法见 vpatch.exe --help")                               \
  /* Usage errors: before the English line. */                                                        \
  X(kBackupTargetIsFolder, "-o 后面是一个文件夹，请写出备份文件的名字，或者不写 -o")                  \
  X(kBackupFolderNotMade, "无法创建备份文件夹，备份没有写")                                           \
  X(kQuoteInArgument,                                                                                 \
    "参数里有引号：用引号括起来、以 \\ 结尾的路径（例如 \"D:\\Games\\\"），" \
    "最后的 \\ 会让引号变成路径的一部分。"                                            \
    "请去掉最后的 \\ 或者写成 \\\\；"                                                      \
    "盘的根目录请写成不带引号的 D:\\（D: 是那个盘的当前文件夹）")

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

// A text that ends in saying the archive was not changed ("Data.qpk没有被改动", or
// restore's "也没有被改动"), as said after result: where the same run completed an
// interrupted install first, which did write, kNothingMoreWritten takes those words'
// place (kNothingMoreWrittenAfterRestore where that was a restore's journal). Any other text as it
// is.
Text refusalText(const Text& text, const InstallResult& result);

// The boxes that close an install, in the order they are shown. canElevate: the
// process could be started again with rights it lacks now; a denied archive then
// offers that instead of only saying it was denied (never when already elevated, so
// the offer cannot repeat). Each text as refusalText gives it.
std::vector<OutcomeMessage> outcomeMessages(const std::optional<InstallResult>& result,
                                            bool canElevate = false);

// What a completion of a journal an earlier run left says: kRestoreCompleted for a
// restore's, kInterruptedCompleted for an install's.
const char* completionText(const InstallResult& result);

// The same for vpatch restore's result: its failed writes have their own words (nothing
// was changed, or running it again finishes), the rest are the install's.
std::vector<OutcomeMessage> restoreMessages(const InstallResult& result);

}  // namespace vardelm
