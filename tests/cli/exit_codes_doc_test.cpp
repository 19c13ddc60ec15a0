// Every command's exit codes, told in two places for two readers (its --help footer and
// its table in docs/CLI.md), held to each other and to the outcome table vpatch takes its
// codes from (exitCodeOf): a code added, dropped or moved in one place alone fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/exit_codes.h"
#include "settings/program_directory.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

using Codes = std::set<int>;

std::string docText() {
  const Bytes bytes = readFile(programDirectory() + "/CLI.md");
  return std::string(bytes.begin(), bytes.end());
}

// The codes of the "| code | meaning |" table in the page's section "## vpatch <command>".
Codes docCodes(const std::string& doc, const std::string& command) {
  const std::string heading = "\n## vpatch " + command + "\n";
  const size_t from = doc.find(heading);
  if (from == std::string::npos) {
    ADD_FAILURE() << "no section " << heading;
    return {};
  }
  const size_t to = doc.find("\n## ", from + heading.size());
  const std::string section = doc.substr(from, to == std::string::npos ? to : to - from);
  Codes codes;
  const std::regex row(R"(\n\| (\d+) \|)");
  for (std::sregex_iterator m(section.begin(), section.end(), row), end; m != end; ++m)
    codes.insert(std::stoi((*m)[1]));
  return codes;
}

// The codes its --help footer lists, one a line under "Exit codes".
Codes helpCodes(const std::string& command) {
  const VpatchRun run = runVpatch({command, "--help"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const size_t from = run.out.find("Exit codes");
  if (from == std::string::npos) {
    ADD_FAILURE() << "vpatch " << command << " --help tells no exit codes";
    return {};
  }
  const std::string footer = run.out.substr(from);
  Codes codes;
  const std::regex line(R"(\n  (\d+)  )");
  for (std::sregex_iterator m(footer.begin(), footer.end(), line), end; m != end; ++m)
    codes.insert(std::stoi((*m)[1]));
  return codes;
}

// Every code an install's outcome can give: the outcome table has a row for each, and
// restore's own refusals are the only rows an install never reaches, but for backup's one.
bool restoreOnly(Outcome outcome) {
  switch (outcome) {
    case Outcome::BackupUnreadable:
    case Outcome::BackupDamaged:
    case Outcome::BackupOfAnotherArchive:
    case Outcome::ArchiveChangedSinceBackup:
    case Outcome::ArchiveShorterThanBackup:
      return true;
    default:
      return false;
  }
}
bool backupOnly(Outcome outcome) { return outcome == Outcome::ArchiveIncomplete; }
Codes outcomeCodes() {
  Codes codes;
  for (const cli::OutcomeRow& row : cli::kOutcomeTable)
    if (!restoreOnly(row.outcome) && !backupOnly(row.outcome)) codes.insert(row.exitCode);
  return codes;
}

Codes with(Codes codes, std::initializer_list<int> more) {
  codes.insert(more);
  return codes;
}

TEST(ExitCodesDoc, HelpAndPageTellTheSameCodes) {
  const std::string doc = docText();
  for (const char* command :
       {"install", "repair", "inspect", "list", "pack", "bundle", "unpack", "backup", "restore"}) {
    SCOPED_TRACE(command);
    const Codes told = docCodes(doc, command);
    EXPECT_FALSE(told.empty());
    EXPECT_EQ(helpCodes(command), told);
  }
}

TEST(ExitCodesDoc, InstallAndItsDryRunTellEveryOutcomesCode) {
  const std::string doc = docText();
  const Codes outcomes = outcomeCodes();
  // install: each outcome's code, and the usage error before any outcome.
  EXPECT_EQ(docCodes(doc, "install"), with(outcomes, {cli::kExitUsage}));
  // inspect --dir exits as install would; without it, standard output is its own failure.
  EXPECT_EQ(docCodes(doc, "inspect"), with(outcomes, {cli::kExitUsage, cli::kExitOutputWrite}));
  // restore tells its own refusals' codes, and a failed write as an install does.
  Codes restore;
  for (const cli::OutcomeRow& row : cli::kOutcomeTable)
    if (restoreOnly(row.outcome)) restore.insert(row.exitCode);
  for (const int code : restore) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(docCodes(doc, "restore").count(code));
  }
  // backup tells its own refusal's code.
  for (const cli::OutcomeRow& row : cli::kOutcomeTable) {
    if (!backupOnly(row.outcome)) continue;
    SCOPED_TRACE(row.jsonKey);
    EXPECT_TRUE(docCodes(doc, "backup").count(row.exitCode));
  }
  // repair is told as an install, so it gives no code the outcome table does not.
  for (const int code : docCodes(doc, "repair")) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(code == cli::kExitUsage || outcomes.count(code));
  }
}

}  // namespace
}  // namespace vardelm::test
