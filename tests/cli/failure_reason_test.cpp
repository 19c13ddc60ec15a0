// Every failed call is told with the file it was made on and the system's own reason, as
// vpatch's second line gives them: each operation of an install, a dry run and a repair
// is failed in turn through the fault file system, and the line is read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/output.h"
#include "core/format/archive_format.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/install_admission.h"
#include "core/install/install_journal.h"
#include "core/install/install_outcome.h"
#include "core/install/repair_archive.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

// The reason every failed operation gives: an input/output error, with its code.
constexpr FileFailure kInjected = {FailureKind::Other, 5};

struct Game {
  Game() {
    std::filesystem::create_directory(dir.path() / "game");
    writeSampleGame(folder, patch);
    original = readFile(archive);
  }
  TempDir dir;
  std::string folder = dir.file("game");
  std::string patch = dir.file("sample.patch");
  std::string archive = archivePath(folder);
  Bytes original;
};

bool journalPending(const std::string& archive) {
  FileHandle look = openFile(archive, OpenMode::ReadOnly);
  return findJournal(look).state == JournalState::Pending;
}

FaultPlan failing(FaultPlan::Kind kind, int64_t at) {
  FaultPlan plan;
  plan.kind = kind;
  plan.at = at;
  plan.failure = kInjected;
  return plan;
}

// Runs the step with operation k of its archive failed, for every k and both kinds of
// fault; check gets what the step reported and which operation failed.
using Check = std::function<void(const InstallResult&, Op, FaultPlan::Kind)>;

void eachOperation(Game& game, const Bytes& start,
                   const std::function<InstallResult(FileSystem&)>& step, const Check& check) {
  writeFile(game.archive, start);
  FaultFileSystem counting(platformFileSystem());
  static_cast<void>(step(counting));
  const std::vector<Op> log = counting.log();
  ASSERT_GT(log.size(), 3u);
  for (const auto kind : {FaultPlan::Kind::FailOnce, FaultPlan::Kind::FailFromThenOn}) {
    for (size_t k = 1; k <= log.size(); ++k) {
      SCOPED_TRACE(std::string(kind == FaultPlan::Kind::FailOnce ? "once" : "from then on") +
                   ", operation " + std::to_string(k) + " (" + opName(log[k - 1]) + ")");
      writeFile(game.archive, start);
      FaultFileSystem fs(platformFileSystem());
      fs.setPlan(failing(kind, static_cast<int64_t>(k)));
      const InstallResult result = step(fs);
      ASSERT_TRUE(fs.struck());
      check(result, log[k - 1], kind);
    }
  }
}

// The second line of a failure names the archive and gives the injected reason; what
// does not fail leaves nothing to tell. vpatch repair is advised only while a journal
// is there to complete (or none could be looked for, every read failing), and always
// after a write that failed with one there.
void expectTold(const Game& game, const InstallResult& result, Op op, FaultPlan::Kind kind) {
  const Outcome outcome = outcomeOf(result);
  const bool pending = journalPending(game.archive);
  if (!cli::isFailure(outcome)) {
    EXPECT_EQ(cli::installReason(game.archive, result), "");
    EXPECT_FALSE(pending);
    return;
  }
  EXPECT_EQ(cli::installReason(game.archive, result, game.patch),
            cli::fileReason(game.archive, kInjected));
  if (result.journalRemains && !pending) {
    EXPECT_EQ(kind, FaultPlan::Kind::FailFromThenOn);
  }
  const bool wrote = result.status == InstallStatus::PayloadWriteFailed ||
                     result.status == InstallStatus::RecordWriteFailed ||
                     result.status == InstallStatus::InterruptedNotCompleted;
  if (pending && wrote) {
    EXPECT_TRUE(result.journalRemains);
  }
  // A size that cannot be had is an archive that does not read, never one too large; a
  // lock that cannot be taken is an archive not opened.
  if (op == Op::Size || op == Op::Lock) {
    EXPECT_EQ(cli::exitCodeOf(outcome), cli::kExitArchiveNotOpened);
  }
}

TEST(FailureReason, EveryFailedCallOfAnInstallNamesTheArchive) {
  Game game;
  const auto package = readPatch(game.patch);
  ASSERT_TRUE(package);
  eachOperation(
      game, game.original,
      [&](FileSystem& fs) { return applyPatch(game.folder, *package, nullptr, fs); },
      [&](const InstallResult& result, Op op, FaultPlan::Kind kind) {
        expectTold(game, result, op, kind);
        // Told as installed only when it is.
        if (!cli::isFailure(outcomeOf(result))) {
          EXPECT_FALSE(journalPending(game.archive));
          EXPECT_NE(readFile(game.archive), game.original);
        }
      });
}

TEST(FailureReason, EveryFailedCallOfADryRunNamesTheArchive) {
  Game game;
  const auto package = readPatch(game.patch);
  ASSERT_TRUE(package);
  eachOperation(
      game, game.original,
      [&](FileSystem& fs) { return dryRunInstall(game.folder, *package, fs).admission.result; },
      [&](const InstallResult& result, Op op, FaultPlan::Kind kind) {
        expectTold(game, result, op, kind);
        EXPECT_EQ(readFile(game.archive), game.original);
      });
}

TEST(FailureReason, EveryFailedCallOfARepairNamesTheArchive) {
  Game game;
  ASSERT_EQ(interruptInstall(game.folder, game.patch).status, InstallStatus::RecordWriteFailed);
  const Bytes interrupted = readFile(game.archive);
  ASSERT_TRUE(journalPending(game.archive));
  eachOperation(
      game, interrupted, [&](FileSystem& fs) { return repairArchive(game.folder, fs); },
      [&](const InstallResult& result, Op op, FaultPlan::Kind kind) {
        expectTold(game, result, op, kind);
      });
}

// A read of the patch's data that fails while it is copied names the patch, with the
// system's reason; the archive is as it was.
TEST(FailureReason, AFailedReadOfThePatchsDataNamesThePatch) {
  Game game;
  FaultFileSystem counting(platformFileSystem());
  const auto counted = readPatch(game.patch, counting);
  ASSERT_TRUE(counted);
  const int64_t before = counting.count();
  ASSERT_EQ(applyPatch(game.folder, *counted, nullptr).status, InstallStatus::Completed);
  const int64_t copies = counting.count() - before;
  ASSERT_GT(copies, 0);
  for (int64_t k = 1; k <= copies; ++k) {
    SCOPED_TRACE("read " + std::to_string(k) + " of the payload");
    writeFile(game.archive, game.original);
    FaultFileSystem fs(platformFileSystem());
    const auto package = readPatch(game.patch, fs);
    ASSERT_TRUE(package);
    fs.setPlan(failing(FaultPlan::Kind::FailOnce, fs.count() + k));
    const InstallResult result = applyPatch(game.folder, *package, nullptr);
    EXPECT_EQ(result.status, InstallStatus::PatchReadFailed);
    EXPECT_EQ(cli::installReason(game.archive, result, game.patch),
              game.patch + ": reading the patch's data failed: " + describeFailure(kInjected) +
                  "; Data.qpk was left as it was");
    EXPECT_EQ(readFile(game.archive), game.original);
  }
}

}  // namespace
}  // namespace vardelm::test
