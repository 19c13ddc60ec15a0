// vpatch inspect: what a patch holds and, with --dir, a dry run of its install.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/format/bundle.h"
#include "core/format/patch_file.h"
#include "core/format/pe_image.h"
#include "core/install/install_admission.h"
#include "core/install/install_journal.h"
#include "core/install/install_outcome.h"
#include "core/platform/file_system.h"

namespace vardelm::cli {

namespace {

// Reads a patch or a bundle, lists its entries and, when --dir is given, predicts what an install
// there would do. runInspect directs it: a refused patch shows as much as was read of it and gives
// 3, a good one goes to jsonOf or printPlain together with the dry run, if there is one. Both
// printers take null for a missing dry run or bundle and leave that part out. Listings go through
// printOut or printJson and reasons through printErr and printError, and finish settles the exit
// code last.
constexpr char kCommand[] = "inspect";

// dirOption is set by addInspectCommand and belongs to the CLI::App, which must therefore outlive
// the command. runInspect uses it without a null check.
struct InspectOptions {
  std::string patch;
  std::string dir;
  const CLI::Option* dirOption = nullptr;  // whether --dir was given
  bool json = false;
};

// The length of each entry's data: up to the next larger offset of any entry, or to the
// end of the payload of size bytes. nullopt for an offset outside the payload (the
// patch is then refused).
std::vector<std::optional<int64_t>> impliedLengths(const std::vector<PatchEntry>& entries,
                                                   int64_t size) {
  // With size 100 and offsets 0, 40, 40 and 100 the lengths are 40, 60, 60 and 0. Offsets outside
  // the payload stay out of starts, so they cannot shorten a neighbour's data.
  std::vector<int64_t> starts;
  for (const PatchEntry& e : entries)
    if (e.payloadOffset >= 0 && e.payloadOffset <= size) starts.push_back(e.payloadOffset);
  std::sort(starts.begin(), starts.end());
  std::vector<std::optional<int64_t>> lengths;
  // Goes through the entries in their own order, not the sorted one, so that lengths[j] belongs to
  // entries[j]. An offset outside still adds an empty element to keep the indexes in step.
  for (const PatchEntry& e : entries) {
    if (e.payloadOffset < 0 || e.payloadOffset > size) {
      lengths.emplace_back();
      continue;
    }
    // upper_bound finds a strictly larger offset, so entries that share their data each get its
    // full length. lower_bound would find the entry's own offset and give 0.
    const auto next = std::upper_bound(starts.begin(), starts.end(), e.payloadOffset);
    lengths.emplace_back((next == starts.end() ? size : *next) - e.payloadOffset);
  }
  return lengths;
}

// Ends the sentence "entry N (name) would not be used: ...". Used has no reason, and printPlain
// skips such entries.
const char* unusedText(EntryUse why) {
  switch (why) {
    case EntryUse::SameNameEarlier:
      return "an earlier entry has the same name";
    case EntryUse::ScanStopped:
      return "the scan stops once as many records as entries are rewritten";
    case EntryUse::NoRecord:
      return "no record inside the archive has this name";
    case EntryUse::Used:
      break;
  }
  return "";
}

// The reason's key in JSON, beside unusedEntries.
const char* unusedKey(EntryUse why) {
  switch (why) {
    case EntryUse::SameNameEarlier:
      return "sameNameEarlier";
    case EntryUse::ScanStopped:
      return "scanStopped";
    case EntryUse::NoRecord:
      return "noRecord";
    case EntryUse::Used:
      break;
  }
  return "";
}

// Whether the program carries a certificate table (data directory 4): signed, which
// vpatch does not verify.
bool codeSigned(const std::string& path) {
  const std::unique_ptr<File> file = platformFileSystem().open(path, OpenMode::ReadOnly);
  if (!file) return false;
  const PeRead pe = readPeImage(*file);
  return pe.status == PeStatus::Image && pe.image.certificateOffset > 0 &&
         pe.image.certificateSize > 0;
}

constexpr char kHeaderValid[] = "Header     the patch's signature (112 bytes) is valid\n";

// A bundle's checksum as xxHash's canonical form prints it.
std::string checksumText(const ChecksumBytes& sum) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The bytes keep their order and the high four bits come first, so 0xA7 becomes "a7" and 0x05
  // keeps its zero as "05".
  for (uint8_t b : sum) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// bundle: the bundle the patch came in, when it did and its checksum holds; signed whether
// it carries a code signature.
Json jsonOf(const std::vector<PatchEntry>& entries, int64_t payloadBytes, const PatchRead& header,
            const DryRun* run, const BundleLocation* bundle, bool signedBundle) {
  Json doc;
  if (bundle)
    doc["bundle"] = Json{{"patchLength", bundle->patchLength},
                         {"checksum", checksumText(bundle->checksum)},
                         {"checksumHolds", true},
                         {"codeSigned", signedBundle}};
  doc["signature"] = true;  // the patch's own 112-byte signature, not a code signature
  doc["entryCount"] = entries.size();
  doc["payloadLength"] = header.payloadLength;
  doc["payloadBytes"] = payloadBytes;  // what the file holds of it
  Json listed = Json::array();
  const auto lengths = impliedLengths(entries, payloadBytes);
  for (size_t j = 0; j < entries.size(); ++j) {
    const PatchEntry& e = entries[j];
    Json entry;
    addJsonName(entry, Text(e.name));
    entry["payloadOffset"] = e.payloadOffset;
    entry["valueA"] = e.valueA;
    entry["valueB"] = e.valueB;
    entry["dataLength"] = lengths[j] ? Json(*lengths[j]) : Json(nullptr);
    if (!lengths[j]) entry["outsidePayload"] = true;
    listed.push_back(std::move(entry));
  }
  doc["entries"] = std::move(listed);
  if (run) {
    const Admission& a = run->admission;
    Json install;
    Json rewrites = Json::array();
    for (const RecordRewrite& r : a.plan.rewrites)
      rewrites.push_back(Json{{"record", r.record}, {"entry", r.entry}});
    install["rewrites"] = std::move(rewrites);
    install["installedCount"] = a.result.installedCount;
    install["expectedCount"] = a.result.expectedCount;
    install["outcome"] = outcomeRow(outcomeOf(a.result)).jsonKey;
    install["archiveLength"] = a.plan.archiveLength;
    install["archiveEntryCount"] = a.plan.entryCount;
    Json unused = Json::array();
    Json reasons = Json::array();
    const auto why = entryUses(a, entries);
    for (size_t j = 0; j < why.size(); ++j) {
      if (why[j] == EntryUse::Used) continue;
      unused.push_back(j);
      reasons.push_back(Json{{"entry", j}, {"reason", unusedKey(why[j])}});
    }
    install["unusedEntries"] = std::move(unused);
    install["unusedReasons"] = std::move(reasons);
    install["interruptedInstall"] = run->activity.journal == JournalState::Pending;
    install["damagedJournal"] = run->activity.journal == JournalState::Damaged;
    install["installRunning"] = installRunning(run->activity.lock);
    doc["install"] = std::move(install);
  }
  return doc;
}

bool printPlain(const std::vector<PatchEntry>& entries, int64_t payloadBytes,
                const PatchRead& header, const DryRun* run, const std::string& archive,
                const BundleLocation* bundle, bool signedBundle) {
  // A bundle lists what its patch lists, after lines of its own.
  if (bundle &&
      !printOut("Bundle     a patch of " + std::to_string(bundle->patchLength) +
                " bytes; its checksum holds (" + checksumText(bundle->checksum) + ")\nCode sign  " +
                (signedBundle ? "signed, not verified here" : "not signed") + "\n"))
    return false;
  std::string head = kHeaderValid + std::string("Entries    ") + std::to_string(entries.size()) +
                     "\nPayload    " + std::to_string(header.payloadLength) + " bytes";
  if (!printOut(head + "\n")) return false;
  if (!entries.empty()) {
    Table table({"#", "Offset", "Length", "Value A", "Value B", "Name"});
    const auto lengths = impliedLengths(entries, payloadBytes);
    for (size_t j = 0; j < entries.size(); ++j) {
      const PatchEntry& e = entries[j];
      table.add({std::to_string(j), std::to_string(e.payloadOffset),
                 lengths[j] ? std::to_string(*lengths[j]) : "outside", std::to_string(e.valueA),
                 std::to_string(e.valueB), displayName(Text(e.name))});
    }
    if (!printOut("\n") || !table.print()) return false;
  }
  if (!run) return true;

  const Admission& a = run->admission;
  const ArchiveActivity& activity = run->activity;
  std::string text = "\nDry run on " + archive;
  // Refused before its scan (another install holds the lock), the index is not read.
  if (a.plan.archiveLength >= 0)
    text += " (" + std::to_string(a.plan.entryCount) + " records stated, " +
            std::to_string(a.plan.archiveLength) + " bytes)";
  text += "\n" + activityLines(activity.journal == JournalState::Pending,
                               activity.journal == JournalState::Damaged, activity.lock,
                               activity.restoreRunning);
  if (activity.journal == JournalState::Pending)
    text +=
        "The dry run shows the archive as the install will find it, with the interrupted "
        "install completed first\n";
  if (!printOut(text)) return false;
  if (!a.plan.rewrites.empty()) {
    Table table({"Record", "Entry", "Name"});
    for (const RecordRewrite& r : a.plan.rewrites)
      table.add({std::to_string(r.record), std::to_string(r.entry),
                 displayName(Text(entries[static_cast<size_t>(r.entry)].name))});
    if (!table.print()) return false;
  }
  text = std::to_string(a.plan.rewrites.size()) +
         (a.plan.rewrites.size() == 1 ? " record" : " records") +
         " would be rewritten, for the patch's " + std::to_string(a.result.expectedCount) +
         (a.result.expectedCount == 1 ? " entry\n" : " entries\n");
  const auto why = entryUses(a, entries);
  for (size_t j = 0; j < why.size(); ++j)
    if (why[j] != EntryUse::Used)
      text += "entry " + std::to_string(j) + " (" + displayName(Text(entries[j].name)) +
              ") would not be used: " + unusedText(why[j]) + "\n";
  text += "vpatch install would say:\n";
  for (const OutcomeMessage& m : outcomeMessages(a.result))
    text += "  " + outcomeLine(m.text, outcomeOf(a.result));
  return printOut(text);
}

// The general text comes first and the exact reason after it. Neither goes through printOut, so a
// script reading the JSON does not find them in it.
void reportUnreadable(const std::string& why) {
  printErr(forTerminal(texts::kPatchUnreadable) + "\n");
  printError(kCommand, why);
}

std::string notOpenedReason(ArchiveAccess access, const std::string& archive,
                            const FileFailure& why) {
  // Without a known cause the sentence ends after the path, with no colon left hanging.
  const std::string reason = why.kind == FailureKind::None ? "" : ": " + describeFailure(why);
  if (access == ArchiveAccess::ReadOnly)
    return "\"" + archive + "\" opens for reading but not for writing, as the install opens it" +
           reason;
  return "cannot open \"" + archive + "\"" + reason;
}

// The exit code once everything is printed: what was found, unless the output was lost,
// for then the listing a script reads is not the whole answer.
int exitCodeIfDelivered(bool written, int code) {
  return outputDelivered(kCommand, written) ? code : kExitOutputWrite;
}

int runInspect(const InspectOptions& options) {
  const PatchSource source = readPatchOrBundle(options.patch);
  const PatchRead& read = source.patch;
  const PatchRead& header = read;
  const BundleLocation* bundle =
      source.bundle.state == BundleState::Whole ? &source.bundle : nullptr;
  const bool signedBundle = bundle && codeSigned(options.patch);
  if (!read.package) {
    bool written = true;
    // What the header says, as far as it was read.
    // An entry outside the payload: every entry as read, the bad ones marked.
    if (read.refusal == PatchRefusal::OffsetOutsidePayload) {
      const int64_t payloadBytes = std::max(read.payloadLength, 0);
      written =
          options.json
              ? printJson(jsonOf(read.entries, payloadBytes, header, nullptr, bundle, signedBundle))
              : printPlain(read.entries, payloadBytes, header, nullptr, "", bundle, signedBundle);
    }
    const bool headerRead = read.refusal == PatchRefusal::NegativeCount ||
                            read.refusal == PatchRefusal::PayloadCutShort ||
                            read.refusal == PatchRefusal::TooFewLines ||
                            read.refusal == PatchRefusal::TooFewFields;
    if (read.refusal == PatchRefusal::NoSignature)
      written = options.json ? printJson(Json{{"signature", false}})
                             : printOut("Header     not the patch's signature\n");
    else if (headerRead)
      written = options.json ? printJson(Json{{"signature", true},
                                              {"entryCount", read.entryCount},
                                              {"payloadLength", read.payloadLength}})
                             : printOut(kHeaderValid + std::string("Entries    ") +
                                        std::to_string(read.entryCount) + "\nPayload    " +
                                        std::to_string(read.payloadLength) + " bytes\n");
    reportUnreadable(patchRefusalText(options.patch, read, &source.bundle));
    return exitCodeIfDelivered(written, kExitPatchUnreadable);
  }
  const PatchPackage* package = &*read.package;
  // A last line after which nothing follows is valid, so a file cut inside its last
  // field still reads; say so, since its last value may have lost digits.
  if (!package->lastLineEnded)
    printError(kCommand,
               "warning: the manifest's last line has no CR LF: the file may have been cut");

  std::optional<DryRun> run;
  const bool withDir = options.dirOption->count() > 0;
  const std::string archive = withDir ? archivePath(options.dir) : "";
  if (withDir) {
    run = dryRunInstall(options.dir, *package);
    const InstallResult& predicted = run->admission.result;
    // The install would not open the archive: nothing of it to show.
    if (predicted.status == InstallStatus::ArchiveNotOpened) {
      for (const OutcomeMessage& m : outcomeMessages(predicted))
        printErr(outcomeLine(m.text, outcomeOf(predicted)));
      printError(kCommand, notOpenedReason(run->access, archive, predicted.failure));
      return exitCodeIfDelivered(true, exitCodeOf(outcomeOf(predicted)));
    }
  }
  const DryRun* r = run ? &*run : nullptr;
  const int64_t payloadBytes = package->payload.size();
  const bool shown =
      options.json
          ? printJson(jsonOf(package->entries, payloadBytes, header, r, bundle, signedBundle))
          : printPlain(package->entries, payloadBytes, header, r, archive, bundle, signedBundle);
  // Without an archive, what any install would say of the payload on its own.
  const InstallResult predicted =
      run ? run->admission.result
          : InstallResult(payloadMarkAdmission(*package).value_or(InstallStatus::Completed), 0);
  if (!run && predicted.status == InstallStatus::Completed)
    return exitCodeIfDelivered(shown, kExitSuccess);
  const Outcome outcome = outcomeOf(predicted);
  if (isFailure(outcome)) {
    for (const OutcomeMessage& m : outcomeMessages(predicted))
      printErr(outcomeLine(m.text, outcome));
    printInstallReason(kCommand, archive, predicted);
  }
  return exitCodeIfDelivered(shown, exitCodeOf(outcome));
}

}  // namespace

Command addInspectCommand(CLI::App& app) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App* sub = app.add_subcommand(kCommand, "Show what a patch holds; dry-run its install");
  sub->add_option("patch", options->patch, "The .patch file, or a bundle (vpatch bundle)")
      ->required()
      ->check(fileNotStream());
  options->dirOption =
      addDirOption(*sub, options->dir,
                   "The game's install directory: show what vpatch install would do there, "
                   "reading Data.qpk only");
  sub->add_flag("--json", options->json, "Print JSON for scripts");
  sub->footer(exitCodesFooter(kCommand));
  return [options] { return runInspect(*options); };
}

}  // namespace vardelm::cli
