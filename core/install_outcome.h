// How an install ended, and the words the user reads about it. The window and vpatch
// show the same texts (code page 936).
#pragma once

#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/install_result.h"

namespace vardelm {

enum class Outcome {
  Installed,           // every member installed
  PartlyInstalled,     // installed, some members not in the archive
  PatchUnreadable,     // the patch did not open, is not a patch, or failed while copied
  ArchiveNotOpened,    // no Data.qpk in the directory, or it could not be opened or read
  AnotherInstall,      // another program is installing into the archive; nothing written
  ArchiveTooLarge,     // the new data offsets could not address the payload
  PayloadWriteFailed,  // nothing installed, the archive is as it was
  RecordWriteFailed,   // installed in part, every record points at real data
};

// nullopt stands for a patch that could not be read; a patch that shrank or failed to
// read while its payload was copied ends the same way.
Outcome outcomeOf(const std::optional<InstallResult>& result);

// The texts the user reads, byte for byte as the program has always shown them (code page
// 936 once compiled). The leading "c" of the error title is part of the title the program
// shows; it is kept like every other byte here, not a typo to correct.
namespace texts {
inline constexpr char kInfoTitle[] = "提示";
inline constexpr char kErrorTitle[] = "c错误";
inline constexpr char kInstalled[] = "安装成功";
inline constexpr char kPatchUnreadable[] = "打开补丁失败";
inline constexpr char kArchiveNotOpened[] = "未能打开Data.qpk，请查看安装目录是否正确";
inline constexpr char kPayloadWriteFailed[] = "写入Data.qpk失败，补丁未安装";
inline constexpr char kRecordWriteFailed[] = "写入Data.qpk失败，补丁未能完整安装";
inline constexpr char kArchiveTooLarge[] = "Data.qpk过大，无法安装此补丁";
inline constexpr char kAnotherInstall[] = "另一个程序正在安装补丁，请稍后再试";
inline constexpr char kInterruptedCompleted[] = "上次中断的补丁安装已完成";
// The window's own, titled kErrorTitle, when it could not be built.
inline constexpr char kWindowNotCreated[] = "加载窗口失败";
}  // namespace texts

// "安装未完成|由于文件名不匹配" + the missing count as "%.13g" prints it + "个文件未安装".
Text missingMembersText(int32_t expectedCount, int32_t installedCount);

struct OutcomeMessage {
  const char* title;
  Text text;
};

// The boxes that close an install, in the order they are shown.
std::vector<OutcomeMessage> outcomeMessages(const std::optional<InstallResult>& result);

}  // namespace vardelm
