// The install job: what one press of 安装 does, from the Open dialog to the last
// message box. It reaches the window only through JobView, so it runs the same against
// the real window and against a test's stand-in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm::ui {

// The Open dialog's settings as the job writes them before each use.
struct OpenDialogRequest {
  Text filter;  // description and pattern pairs with "|" between all parts
  Text fileName;
  Text initialDirectory;
};

struct PatchChoice {
  enum class Kind { Chosen, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  Text path;  // the chosen file's full path, for Chosen only
};

// A patch handed to the window from outside (the program's argument, a file dropped on
// it): the job's Open dialog starts with it chosen, and the user confirms or cancels.
struct HandedPatch {
  Text path;  // code page 936, a full path; empty when unwritable
  // The path as handed over holds a character that code page 936 cannot write, or is
  // too long for the Open dialog; the job refuses it as it refuses a failed dialog.
  bool unwritable = false;
};

// Every call the job makes on the window.
class JobView {
 public:
  virtual ~JobView() = default;
  virtual void setInstallEnabled(bool enabled) = 0;  // 按钮3
  virtual void setProgress(int percent) = 0;         // 进度条2
  virtual PatchChoice askPatchPath(const OpenDialogRequest& request) = 0;
  virtual void showMessage(const char* title, const Text& text) = 0;
  // A Yes/No box; true for Yes.
  virtual bool askYesNo(const char* title, const Text& text) = 0;
  // Closes the window, as its close button would.
  virtual void closeWindow() = 0;
};

// How starting the program again elevated went.
enum class Relaunch {
  Started,   // the elevated program runs; this one may close
  Declined,  // the user said no to the system's prompt (error 1223): nothing more
  Failed,    // it could not be started
};

// Keeps to one job at a time, and lets the program end without cutting a write short.
// Thread-safe; the window and its jobs share one.
class JobGate {
 public:
  // The click handler's test-and-set: false while another job runs.
  bool tryStart() { return !running_.exchange(true); }
  void finish() { running_ = false; }
  bool running() const { return running_; }

  // The job calls these around applyPatch. beginWriting refuses once the program is
  // closing, so no write starts that the process would not live to finish.
  bool beginWriting();
  void endWriting();

  // Once the window has gone: the job shows nothing more and starts no write.
  void close();
  bool closing() const;
  // True once no write is under way; false when the timeout passed first.
  bool waitUntilWritten(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::condition_variable written_;
  bool writing_ = false;
  bool closing_ = false;
};

struct JobSettings {
  Text programDirectory;  // the Open dialog starts there
  // The install directory as a path, read before the Open dialog (to complete an
  // interrupted install) and again just before the archive is opened for the install; an
  // empty one is reported as an archive that did not open.
  std::function<PlatformPath()> installDirectory;
  FileSystem* fileSystem = &platformFileSystem();
  // Whether the program could run again with rights it lacks now (core/platform/elevation.h);
  // unset: it cannot.
  std::function<bool()> canElevate;
  // Starts the program again elevated, the chosen patch's path as its argument (for a
  // bundled install, kInstallBundleSwitch).
  std::function<Relaunch(const Text& patchPath)> relaunchElevated;
  // The program's own path when it carries a bundle (core/format/bundle.h): the job then installs
  // the bundled patch instead of asking for one. A handed patch still goes through the
  // Open dialog. Empty for a plain program.
  PlatformPath bundlePath;
};

// The argument of an elevated relaunch of a bundle: it starts its bundled install at once.
inline constexpr char kInstallBundleSwitch[] = "--install-bundle";

inline constexpr char kPatchFilter[] = "补丁文件（*.patch）|*.patch";
inline constexpr char kDefaultPatchName[] = "New.patch";

// One install job, start to end, on the calling thread. The caller has won
// gate.tryStart(); the job calls gate.finish() as its last step. An archive this user
// may not write, when elevation could help, ends in the offer to start again elevated:
// Yes starts it with the chosen patch (or kInstallBundleSwitch) and closes this window.
void runInstallJob(JobView& view, JobGate& gate, const JobSettings& settings,
                   const std::optional<HandedPatch>& handed = std::nullopt);

// The job's Open dialog: New.patch in the program's folder, or a handed patch's name in
// its own folder (a drive's root keeps its separator, "C:\").
OpenDialogRequest openDialogRequest(const Text& programDirectory,
                                    const std::optional<HandedPatch>& handed);

// The Open dialog's lpstrFilter for a filter setting: white space at the end removed,
// "||" appended unless it already ends so (or is empty), then every "|" a zero byte.
// A "|" that is the second byte of a double-byte character is left alone.
Text dialogFilter(const Text& setting);

}  // namespace vardelm::ui
