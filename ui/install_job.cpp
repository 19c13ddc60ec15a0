#include "ui/install_job.h"

#include <optional>
#include <vector>

#include "core/format/bundle.h"
#include "core/format/patch_file.h"
#include "core/install/apply_patch.h"
#include "core/install/install_outcome.h"
#include "core/install/repair_archive.h"
#include "core/text/text.h"

namespace vardelm::ui {

bool JobGate::beginWriting() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_) return false;
  writing_ = true;
  return true;
}

void JobGate::endWriting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writing_ = false;
  }
  written_.notify_all();
}

void JobGate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_ = true;
}

bool JobGate::closing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closing_;
}

bool JobGate::waitUntilWritten(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return written_.wait_for(lock, timeout, [this] { return !writing_; });
}

namespace {

struct JobEnd {
  std::vector<OutcomeMessage> messages;  // none when the job ends quietly
  Text patchPath;                        // the chosen patch, once there is one
};

// The job's writes: an interrupted install completed, then the patch asked for (or the
// bundle's own) installed. Returns the boxes that close the job.
JobEnd repairThenInstall(JobView& view, JobGate& gate, const JobSettings& settings,
                         const std::optional<HandedPatch>& handed) {
  if (handed && handed->unwritable) return {outcomeMessages(std::nullopt), {}};
  // Before the dialog, an install cut short in this directory is completed, so the game
  // is whole again whatever the player does next. Any other finding is left to the
  // install, which looks again under its own lock.
  if (!gate.beginWriting()) return {};
  const InstallResult repaired = repairArchive(settings.installDirectory(), *settings.fileSystem);
  gate.endWriting();
  if (gate.closing()) return {};
  if (repaired.completedInterrupted) view.showMessage(texts::kInfoTitle, completionText(repaired));
  // No install can go ahead on it: the player is told, and no patch is asked for.
  if (repaired.status == InstallStatus::JournalDamaged ||
      (repaired.status == InstallStatus::AnotherInstall && repaired.restoreRunning))
    return {outcomeMessages(repaired), {}};

  PatchChoice choice;
  std::optional<PatchPackage> package;
  if (!handed && !settings.bundlePath.empty()) {
    // The program's own patch, once its checksum holds; a damaged one does not open.
    choice = {PatchChoice::Kind::Chosen, kInstallBundleSwitch};
    package = readPatchOrBundle(settings.bundlePath, *settings.fileSystem).patch.package;
  } else {
    choice = view.askPatchPath(openDialogRequest(settings.programDirectory, handed));
    switch (choice.kind) {
      case PatchChoice::Kind::Cancelled:
        // The user declined: nothing is read, nothing is said.
        return {};
      case PatchChoice::Kind::Failed:
        return {outcomeMessages(std::nullopt), {}};
      case PatchChoice::Kind::Chosen:
        break;
    }
    // A bundle is taken wherever a patch is, as vpatch install takes it.
    package = readPatchOrBundle(choice.path, *settings.fileSystem).patch.package;
  }
  if (!package) return {outcomeMessages(std::nullopt), choice.path};

  // Past this point the archive changes; a closing program waits for applyPatch.
  if (!gate.beginWriting()) return {};
  // Read now, as the folder may have changed while the Open dialog was up (选择, then
  // Cancel in the browser, empties it). An empty one is no folder: never the drive's root.
  const PlatformPath directory = settings.installDirectory();
  if (directory.empty()) {
    gate.endWriting();
    const InstallResult notOpened(InstallStatus::ArchiveNotOpened,
                                  static_cast<int32_t>(package->entries.size()));
    return {outcomeMessages(notOpened), choice.path};
  }
  InstallResult result = applyPatch(
      directory, *package,
      [&](int percent) {
        if (!gate.closing()) view.setProgress(percent);
      },
      *settings.fileSystem);
  gate.endWriting();
  // The completion before the dialog was this job's write: a refusal now says that
  // nothing more was written, not that Data.qpk was not changed.
  if (repaired.completedInterrupted) result.completedInterrupted = true;
  const bool canElevate = settings.canElevate && settings.relaunchElevated &&
                          outcomeOf(result) == Outcome::ArchiveAccessDenied &&
                          settings.canElevate();
  return {outcomeMessages(result, canElevate), choice.path};
}

// The offer's Yes and No. True when this window is to close.
bool offerElevation(JobView& view, const JobSettings& settings, const OutcomeMessage& offer,
                    const Text& patchPath) {
  if (!view.askYesNo(offer.title, offer.text)) return false;
  switch (settings.relaunchElevated(patchPath)) {
    case Relaunch::Started:
      return true;
    case Relaunch::Declined:
      return false;
    case Relaunch::Failed:
      break;
  }
  view.showMessage(texts::kErrorTitle, texts::kNoPermission);
  return false;
}

}  // namespace

void runInstallJob(JobView& view, JobGate& gate, const JobSettings& settings,
                   const std::optional<HandedPatch>& handed) {
  view.setInstallEnabled(false);
  const JobEnd end = repairThenInstall(view, gate, settings, handed);
  bool closeWindow = false;
  for (const OutcomeMessage& message : end.messages) {
    if (gate.closing()) break;
    if (message.offersElevation)
      closeWindow = offerElevation(view, settings, message, end.patchPath);
    else
      view.showMessage(message.title, message.text);
  }
  if (!gate.closing()) {
    view.setInstallEnabled(true);
    if (closeWindow) view.closeWindow();
  }
  gate.finish();
}

OpenDialogRequest openDialogRequest(const Text& programDirectory,
                                    const std::optional<HandedPatch>& handed) {
  if (!handed) return {kPatchFilter, kDefaultPatchName, programDirectory};
  const Text& path = handed->path;
  // A handed path is the window's: code page 936 text.
  const size_t cut = lastSeparator(path, "\\/", true);
  if (cut == Text::npos) return {kPatchFilter, path, programDirectory};
  const bool root = cut == 0 || (cut == 2 && path[1] == ':');
  return {kPatchFilter, path.substr(cut + 1), path.substr(0, root ? cut + 1 : cut)};
}

Text dialogFilter(const Text& setting) {
  Text filter = setting;
  while (!filter.empty() &&
         (filter.back() == ' ' || filter.back() == '\t' || filter.back() == '\r' ||
          filter.back() == '\n' || filter.back() == '\v' || filter.back() == '\f')) {
    filter.pop_back();
  }
  // Which bytes are separators: never the second byte of a double-byte character.
  std::vector<bool> separator(filter.size(), false);
  for (size_t i = 0; i < filter.size(); ++i) {
    if (isLeadByte(static_cast<uint8_t>(filter[i]))) {
      ++i;
      continue;
    }
    separator[i] = filter[i] == '|';
  }
  const size_t n = filter.size();
  const bool endsWithPair = n >= 2 && separator[n - 1] && separator[n - 2];
  if (n > 0 && !endsWithPair) {
    filter += "||";
    separator.push_back(true);
    separator.push_back(true);
  }
  for (size_t i = 0; i < filter.size(); ++i) {
    if (separator[i]) filter[i] = '\0';
  }
  return filter;
}

}  // namespace vardelm::ui
