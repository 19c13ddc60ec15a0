// vpatch list: the archive's index as it stands, read without writing.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/format/archive_format.h"
#include "core/install/archive_listing.h"
#include "core/install/install_outcome.h"

namespace vardelm::cli {

namespace {

// Doubles as the subcommand's name and as the command name in its error lines, so the two cannot
// drift apart.
constexpr char kCommand[] = "list";

struct ListOptions {
  std::string dir;
  bool json = false;
};

bool printPlain(const ArchiveIndex& index) {
  std::string head = "Records  " + std::to_string(index.records.size());
  if (static_cast<int64_t>(index.records.size()) != std::max<int64_t>(index.entryCount, 0))
    head += " (the index states " + std::to_string(index.entryCount) + "; only these lie " +
            "inside the file)";
  if (!printOut(head + "\n" +
                activityLines(index.interruptedInstall, index.damagedJournal, index.installLock,
                              index.restoreRunning)))
    return false;
  if (index.records.empty()) return true;
  Table table({"#", "Data offset", "Value A", "Value B", "Name"});
  for (size_t k = 0; k < index.records.size(); ++k) {
    const ArchiveIndexEntry& r = index.records[k];
    table.add({std::to_string(k), std::to_string(r.dataOffset), std::to_string(r.valueA),
               std::to_string(r.valueB), displayName(r.name)});
  }
  return printOut("\n") && table.print();
}

Json jsonOf(const ArchiveIndex& index) {
  Json records = Json::array();
  for (size_t k = 0; k < index.records.size(); ++k) {
    const ArchiveIndexEntry& r = index.records[k];
    Json record;
    record["index"] = k;
    addJsonName(record, r.name);
    record["dataOffset"] = r.dataOffset;
    record["valueA"] = r.valueA;
    record["valueB"] = r.valueB;
    records.push_back(std::move(record));
  }
  return Json{{"entryCount", index.entryCount},
              {"records", std::move(records)},
              {"interruptedInstall", index.interruptedInstall},
              {"damagedJournal", index.damagedJournal},
              {"installRunning", installRunning(index.installLock)}};
}

int runList(const ListOptions& options, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, options.dir, remembered);
  if (!dir) return kExitUsage;
  FileFailure why;
  const auto index = readArchiveIndex(*dir, platformFileSystem(), &why);
  if (!index) {
    // It opens for reading only: an archive the install may not write still lists.
    printErr(forTerminal(texts::kArchiveNotOpened) + "\n");
    printError(kCommand, fileReason(archivePath(*dir), why));
    return kExitArchiveNotOpened;
  }
  // A failed print still goes through outputDelivered, which says why on stderr; returning early
  // would leave a cut listing unexplained.
  const bool shown = options.json ? printJson(jsonOf(*index)) : printPlain(*index);
  return outputDelivered(kCommand, shown) ? kExitSuccess : kExitOutputWrite;
}

}  // namespace

Command addListCommand(CLI::App& app, const RememberedDirectory& remembered) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* sub = app.add_subcommand(kCommand, "Show the index of the game's Data.qpk");
  addDirOption(*sub, options->dir,
               "The game's install directory (holds Data.qpk); without it, the one "
               "remembered in Config.ini beside vpatch");
  sub->add_flag("--json", options->json, "Print JSON for scripts");
  sub->footer(exitCodesFooter(kCommand));
  return [options, &remembered] { return runList(*options, remembered); };
}

}  // namespace vardelm::cli
