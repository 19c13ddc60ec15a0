// What the commands say of a failure beside its outcome's text (the reason line), and of
// an archive's state besides its index.
#pragma once

#include <string>

#include "cli/output.h"
#include "core/format/bundle.h"
#include "core/format/patch_file.h"
#include "core/install/archive_backup.h"
#include "core/install/install_outcome.h"
#include "core/install/install_result.h"
#include "core/platform/file_system.h"

namespace vardelm::cli {

// "the mark of the installer's journal (QPKJRNL2)", the mark spelt from the journal's
// layout, so that every text follows it: what a patch or a saved index must not hold.
std::string journalMarkText();

// What list and inspect say of an archive besides its index: an install cut short that
// the next install or vpatch repair completes, and an install (or a restore) holding the
// lock now. Lines ending in a line feed; empty when neither.
std::string activityLines(bool interruptedInstall, bool damagedJournal, LockProbe installLock,
                          bool restoreRunning);

// Said of an archive that ends in a damaged journal.
inline constexpr char kJournalDamagedAdvice[] =
    "Data.qpk ends in the damaged journal of an install cut short: its records may be half "
    "rewritten. Restore a backup or reinstall the game.";
// "installRunning" in JSON: true or false, null when the lock could not be looked at.
Json installRunning(LockProbe installLock);

// A failed file call as an error line tells it: "nope.bin: No such file or directory
// (errno 2)", and for a name the system refuses as too long, which limit it passes.
std::string fileReason(const std::string& path, const FileFailure& failure);

// After a failed install's text: the system's reason, as a second line naming the file
// whose call failed ("vpatch install: game/Data.qpk: No space left on device (errno 28)",
// the patch for a read of its data), the free space the install needs in all, or why the
// patch cannot be installed. Nothing for a result without a cause. install, inspect and
// repair share it. With the patch's path, a line about the patch names it.
void printInstallReason(const char* command, const std::string& archive,
                        const InstallResult& result, const std::string& patch = std::string());
// That line's text after "vpatch <command>: "; "" when there is none.
std::string installReason(const std::string& archive, const InstallResult& result,
                          const std::string& patch = std::string());

// The end of a reason line for a refusal that wrote nothing: "; Data.qpk was left as it
// was", or, once the run completed an interrupted install, that nothing more was written.
std::string leftAsItWas(const InstallResult& result);

// What runs past the length L in an archive's first bytes, or a backup's saved part
// ("record 3 points at 4000, past the end at 3500"), without the file's name.
std::string savedFaultText(const SavedFaultAt& fault, int64_t length);

// One box's text as a console line: for a denied archive, when elevation could help, with
// the advice to run as administrator (the window offers the relaunch instead).
std::string outcomeLine(const Text& text, Outcome outcome);

// Why readPatchOrBundle refused the patch at this path, as the second line after
// 打开补丁失败 ("\"x.patch\": manifest line 2 has fewer than four ..."), without the
// command's name.
std::string patchRefusalText(const std::string& patch, const PatchRead& read,
                             const BundleLocation* bundle = nullptr);

}  // namespace vardelm::cli
