// Every command's exit codes, told in two places for two readers (its --help footer,
// built from its list in cli/exit_codes.h, and its table in docs/CLI.md), held to each
// other and to the outcome table vpatch takes its codes from (exitCodeOf): a code added,
// dropped or moved in one place alone fails here, and so does a command without its list.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"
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

Codes tableCodes(const cli::CommandExitCodes& codes) {
  Codes told;
  for (size_t i = 0; i < codes.count; ++i) told.insert(codes.lines[i].code);
  return told;
}

// The names of vpatch's own commands, as main adds them.
std::vector<std::string> commandNames() {
  CLI::App app;
  const RememberedDirectory remembered(platformProfileStore(), configFilePath());
  const auto commands = cli::addCommands(app, remembered);
  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.first->get_name());
  return names;
}

Codes with(Codes codes, std::initializer_list<int> more) {
  codes.insert(more);
  return codes;
}

TEST(ExitCodesDoc, HelpAndPageTellTheSameCodes) {
  const std::string doc = docText();
  const std::vector<std::string> commands = commandNames();
  ASSERT_FALSE(commands.empty());
  // A list for a command vpatch no longer has is a list nobody reads.
  EXPECT_EQ(std::size(cli::kCommandExitCodes), commands.size());
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const cli::CommandExitCodes* codes = cli::exitCodesOf(command);
    ASSERT_NE(codes, nullptr) << "no list in cli/exit_codes.h";
    const Codes told = docCodes(doc, command);
    EXPECT_FALSE(told.empty());
    EXPECT_EQ(tableCodes(*codes), told);
    EXPECT_EQ(helpCodes(command), told);
    const VpatchRun help = runVpatch({command, "--help"});
    EXPECT_NE(help.out.find(cli::exitCodesFooter(command)), std::string::npos) << help.out;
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
