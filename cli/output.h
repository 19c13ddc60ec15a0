// Shared by the commands that show patches and archives: names for people and for
// scripts, small tables, and JSON on stdout.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/format/bundle.h"
#include "core/format/patch_file.h"
#include "core/install/install_outcome.h"
#include "core/install/install_result.h"
#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm::cli {

using Json = nlohmann::ordered_json;  // keys in the order they were added

// A name in the terminal's encoding, with control bytes written as \xNN so a table row
// stays on one line.
std::string displayName(const Text& name);

// Adds "name" (decoded from code page 936 to UTF-8) to a JSON object; a name that is not
// valid code page 936 is decoded with U+FFFD and also given as "nameBytes" (hex).
void addJsonName(Json& object, const Text& name);

// Prints the document to stdout as UTF-8. False when stdout could not be written.
bool printJson(const Json& document);

// Rows of cells under a header; every column but the last is right-aligned. Widths count
// bytes, so only the last column (the names) may hold other than ASCII.
class Table {
 public:
  explicit Table(std::vector<std::string> header);
  void add(std::vector<std::string> row);
  // False when stdout could not be written.
  bool print() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// What list and inspect say of an archive besides its index: an install cut short that
// the next install or vpatch repair completes, and an install holding the lock now. Lines
// ending in a line feed; empty when neither.
std::string activityLines(bool interruptedInstall, bool damagedJournal, LockProbe installLock);

// Said of an archive that ends in a damaged journal.
inline constexpr char kJournalDamagedAdvice[] =
    "Data.qpk ends in the damaged journal of an install cut short: its records may be half "
    "rewritten. Restore a backup or reinstall the game.";
// "installRunning" in JSON: true or false, null when the lock could not be looked at.
Json installRunning(LockProbe installLock);

// Writes text to stdout; false when it could not be written.
bool printOut(const std::string& text);
// Writes text (in the terminal's encoding) to stderr.
void printErr(const std::string& text);
// "vpatch <command>: <message>" on stderr.
void printError(const char* command, const std::string& message);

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

// One box's text as a console line: for a denied archive, when elevation could help, with
// the advice to run as administrator (the window offers the relaunch instead).
std::string outcomeLine(const Text& text, Outcome outcome);

// Why readPatchOrBundle refused the patch at this path, as the second line after
// 打开补丁失败 ("\"x.patch\": manifest line 2 has fewer than four ..."), without the
// command's name.
std::string patchRefusalText(const std::string& patch, const PatchRead& read,
                             const BundleLocation* bundle = nullptr);

// Flushes stdout and tells whether everything the command wrote there arrived: written is
// false when a write already failed. When it did not arrive, says so on stderr, so a
// full disk or a closed pipe never passes for a finished listing. A command with a null
// name is vpatch itself (its help text).
bool outputDelivered(const char* command, bool written = true);

}  // namespace vardelm::cli
