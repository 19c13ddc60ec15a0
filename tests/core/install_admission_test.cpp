// The dry run is the install's own first step: what it predicts, applyPatch does.
#include "core/install/install_admission.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/install/apply_patch.h"
#include "core/install/install_journal.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::archiveBytes;
using test::FaultFileSystem;
using test::FaultPlan;
using test::MemoryFileSystem;
using test::Op;
using test::TestRecord;
using test::toBytes;

// The tests pass "game" as the install directory, so this is the file the dry run and applyPatch
// are expected to open for it.
const PlatformPath kArchive = archivePath("game");

// One row holds the input names and the full outcome expected. Both table-driven tests build the
// archive and the package from the names alone, so the numbers inside them come from archiveOf and
// packageOf.
struct Case {
  const char* what;
  std::vector<std::string> records;
  std::vector<std::string> entries;
  // Compared in order, so the pairs must stand by ascending record, whatever the order of the
  // entries.
  std::vector<std::pair<int32_t, int32_t>> rewrites;  // record, entry
  // Parallel to entries: one verdict for each, in the same order.
  std::vector<EntryUse> uses;
};

const std::vector<Case>& cases() {
  using U = EntryUse;
  // N is the number of entries. With records A, A, B and entries A, B, N is 2: entry 0 matches
  // records 0 and 1, the scan ends there, and B is ScanStopped although record 2 has its name.
  // With records A, X, A and three entries, only 2 of 3 match, so the scan reaches the end and the
  // unmatched entries are NoRecord.
  static const std::vector<Case> table = {
      {"every entry has its record",
       {"A", "B", "C"},
       {"C", "A"},
       {{0, 1}, {2, 0}},
       {U::Used, U::Used}},
      {"a name no record has", {"A", "B"}, {"A", "Z"}, {{0, 0}}, {U::Used, U::NoRecord}},
      {"the first entry of a name wins",
       {"A", "B"},
       {"B", "A", "B"},
       {{0, 1}, {1, 0}},
       {U::Used, U::Used, U::SameNameEarlier}},
      {"one entry rewrites every record of its name",
       {"A", "X", "A"},
       {"A", "B", "C"},
       {{0, 0}, {2, 0}},
       {U::Used, U::NoRecord, U::NoRecord}},
      {"the scan stops once N records matched",
       {"A", "A", "B"},
       {"A", "B"},
       {{0, 0}, {1, 0}},
       {U::Used, U::ScanStopped}},
      {"an earlier name counts before a stopped scan",
       {"A", "A"},
       {"A", "A"},
       {{0, 0}, {1, 0}},
       {U::Used, U::SameNameEarlier}},
      {"no entries", {"A"}, {}, {}, {}},
  };
  return table;
}

// The names are kept in the package's own block, as a package read from a file keeps them.
PatchPackage packageOf(const std::vector<std::string>& names) {
  PatchPackage p{test::spanOf(toBytes("PAYLOAD")), {}};
  auto block = std::make_shared<Text>();
  // The block must be complete before any view into it is taken, since appending can move its
  // characters.
  for (const std::string& name : names) *block += name;
  p.names = block;
  size_t at = 0;
  for (size_t j = 0; j < names.size(); ++j) {
    // For names A and Z the block is "AZ", and entry 1 views one character from at = 1. The views
    // stay valid when the package is returned, because the shared block itself does not move.
    p.entries.push_back({std::string_view(*block).substr(at, names[j].size()),
                         static_cast<int32_t>(j), 10 + static_cast<int32_t>(j), 20});
    at += names[j].size();
  }
  return p;
}

// The numbers differ from those packageOf gives its entries, so a rewritten field can be told from
// an untouched one by its bytes.
Bytes archiveOf(const std::vector<std::string>& names) {
  std::vector<TestRecord> records;
  for (size_t k = 0; k < names.size(); ++k)
    records.push_back({names[k], 100 + static_cast<int32_t>(k), 7, 8});
  return archiveBytes(records);
}

// Takes the part of a record that an install rewrites, which starts right after the name. The
// record must exist in the archive: nothing here checks the range.
Bytes fieldOf(const Bytes& archive, int32_t record) {
  const auto at = static_cast<size_t>(recordOffset(record) + kNameSize);
  return Bytes(archive.begin() + static_cast<std::ptrdiff_t>(at),
               archive.begin() + static_cast<std::ptrdiff_t>(at + kRecordFieldSize));
}

TEST(DryRun, PlansByTheInstallsMatchingRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    const Bytes before = archiveOf(c.records);
    fs.put(kArchive, before);
    const PatchPackage package = packageOf(c.entries);
    const DryRun dry = dryRunInstall("game", package, fs);
    const Admission& run = dry.admission;

    std::vector<std::pair<int32_t, int32_t>> rewrites;
    for (const RecordRewrite& r : run.plan.rewrites) {
      rewrites.emplace_back(r.record, r.entry);
      // The plan must also carry the field as it stood before the install, not the value about to
      // replace it.
      EXPECT_EQ(Bytes(r.currentField.begin(), r.currentField.end()), fieldOf(before, r.record));
    }
    EXPECT_EQ(rewrites, c.rewrites);
    EXPECT_EQ(entryUses(run, package.entries), c.uses);
    // Entries that go unused do not make the install fail: with entries A and Z it is still
    // Completed, with 1 installed of 2 expected.
    EXPECT_EQ(run.result.status, InstallStatus::Completed);
    EXPECT_TRUE(run.result.archiveOpened);
    // This counts records rewritten, not entries used: one entry A over records A, X, A gives 2.
    EXPECT_EQ(run.result.installedCount, static_cast<int32_t>(c.rewrites.size()));
    EXPECT_EQ(run.result.expectedCount, static_cast<int32_t>(c.entries.size()));
    EXPECT_EQ(run.plan.archiveLength, static_cast<int64_t>(before.size()));
    // The plan's entryCount is the number of records in the archive, unlike expectedCount, which
    // is the number of entries in the package.
    EXPECT_EQ(run.plan.entryCount, static_cast<int32_t>(c.records.size()));
    EXPECT_EQ(fs.get(kArchive), before);  // a dry run writes nothing
  }
}

TEST(DryRun, ApplyPatchDoesWhatItPredicts) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    const Bytes before = archiveOf(c.records);
    fs.put(kArchive, before);
    const PatchPackage package = packageOf(c.entries);
    // The dry run has to come first: the install changes the same archive, and a plan made
    // afterwards would describe the patched one.
    const DryRun dry = dryRunInstall("game", package, fs);
    const Admission& run = dry.admission;
    const InstallResult done = applyPatch("game", package, nullptr, fs);
    EXPECT_EQ(done.status, run.result.status);
    EXPECT_EQ(done.archiveOpened, run.result.archiveOpened);
    EXPECT_EQ(done.installedCount, run.result.installedCount);
    EXPECT_EQ(done.expectedCount, run.result.expectedCount);

    const Bytes after = *fs.get(kArchive);
    std::vector<int32_t> changed;
    // Records are found by their offset from the start of the file, so the same k names the same
    // record after the archive has grown. Walking k upwards also makes the comparison below check
    // the plan's order.
    for (int32_t k = 0; k < static_cast<int32_t>(c.records.size()); ++k)
      if (fieldOf(after, k) != fieldOf(before, k)) changed.push_back(k);
    std::vector<int32_t> planned;
    for (const RecordRewrite& r : run.plan.rewrites) planned.push_back(r.record);
    EXPECT_EQ(changed, planned);
  }
}

TEST(DryRun, RefusedInstallPlansNoRewritesAndExplainsNoEntry) {
  MemoryFileSystem memory;
  const Bytes before = archiveOf({"A", "B"});
  memory.put(kArchive, before);
  FaultFileSystem fs(memory);
  // The journal's look and the count read; the index does not.
  fs.setPlan({FaultPlan::Kind::FailFromThenOn, 3, {}, 0, Op::Read});
  const PatchPackage package = packageOf({"A", "Z"});
  const DryRun dry = dryRunInstall("game", package, fs);
  const Admission& run = dry.admission;
  // Without this the test could pass for another reason, with the planned fault never reached.
  EXPECT_TRUE(fs.struck());
  EXPECT_TRUE(run.plan.readFailed);
  EXPECT_EQ(run.result.status, InstallStatus::ArchiveUnreadable);
  EXPECT_EQ(run.result.installedCount, 0);
  EXPECT_TRUE(run.plan.rewrites.empty());
  // Z would be NoRecord after a full scan; with the index unread, not even that may be claimed.
  EXPECT_TRUE(entryUses(run, package.entries).empty());

  // A fresh wrapper counts reads from the first again, so the install meets its fault at the same
  // read as the dry run.
  FaultFileSystem again(memory);
  again.setPlan({FaultPlan::Kind::FailFromThenOn, 3, {}, 0, Op::Read});
  EXPECT_EQ(applyPatch("game", package, nullptr, again).status, InstallStatus::ArchiveUnreadable);
  EXPECT_EQ(memory.get(kArchive), before);
}

// The dry run tries the install's own open: an archive that only reads is predicted as
// not opened, as the install finds it, and the try writes nothing.
TEST(DryRun, ArchiveAccessIsTheInstallsOwnOpen) {
  MemoryFileSystem memory;
  const Bytes before = archiveOf({"A"});
  memory.put(archivePath("writable"), before);
  memory.put(archivePath("read-only"), before, /*readOnly=*/true);
  const PatchPackage package = packageOf({"A"});
  struct AccessCase {
    PlatformPath dir;
    ArchiveAccess access;
  };
  for (const AccessCase& c : std::vector<AccessCase>{{"writable", ArchiveAccess::Installable},
                                                     {"read-only", ArchiveAccess::ReadOnly},
                                                     {"missing", ArchiveAccess::NotOpened},
                                                     {"", ArchiveAccess::NotOpened}}) {
    SCOPED_TRACE(c.dir);
    // No fault is planned here; the wrapper only counts operations. The install below goes
    // straight to memory, so its writes stay out of the count.
    FaultFileSystem fs(memory);
    EXPECT_EQ(archiveAccess(c.dir, fs), c.access);
    EXPECT_EQ(fs.count(Op::Write) + fs.count(Op::Truncate) + fs.count(Op::Flush), 0);
    const bool opened = applyPatch(c.dir, package, nullptr, memory).archiveOpened;
    // The install's result does not tell ReadOnly from NotOpened: both come back as not opened.
    EXPECT_EQ(opened, c.access == ArchiveAccess::Installable);
  }
  EXPECT_EQ(memory.get(archivePath("read-only")), before);
}

// The dry run measures the free space before a pending install's completion cuts its
// journal off; the install after it. Both count that cut: at the edge they agree.
TEST(DryRun, APendingInstallsCutCountsAsFreeSpace) {
  MemoryFileSystem memory;
  memory.put(kArchive, archiveOf({"A", "B"}));
  {
    FaultFileSystem fs(memory);
    fs.setPlan({FaultPlan::Kind::FailFromThenOn, 4, {}, 0, Op::Write});  // the first record
    ASSERT_EQ(applyPatch("game", packageOf({"A", "B"}), nullptr, fs).status,
              InstallStatus::RecordWriteFailed);
  }
  FileHandle look = openFile(kArchive, OpenMode::ReadOnly, memory);
  const JournalLook pending = findJournal(look);
  ASSERT_EQ(pending.state, JournalState::Pending);
  // The length takes in the padding before the journal, so it is exactly what the file shrinks by
  // when the journal is cut off.
  const int64_t freed = pending.pending.journalLength;
  // A payload larger than the journal cut off, so that room - freed below stays positive.
  PatchPackage second = packageOf({"B"});
  second.payload = test::spanOf(Bytes(3 * 4096, 0x70));
  const int64_t needed = dryRunInstall("game", second, memory).admission.result.bytesNeeded;
  const auto total = static_cast<int64_t>(memory.get(kArchive)->size());
  // Each round needs the pending journal back, since applyPatch completes it even when it then
  // refuses the second package.
  const Bytes interrupted = *memory.get(kArchive);
  // The smallest room that suffices and one byte less, so a miscount of a single byte on either
  // side shows.
  for (const int64_t room : {needed, needed - 1}) {
    SCOPED_TRACE(room);
    memory.put(kArchive, interrupted);
    // room once the journal is cut off; before that, less than the install needs.
    memory.setCapacity(total + room - freed);
    const InstallResult predicted = dryRunInstall("game", second, memory).admission.result;
    EXPECT_TRUE(predicted.completedInterrupted);
    // If room were 100 and freed 40, the disk would have 60 bytes free now and 100 after the cut;
    // the dry run must report the 100 although it has cut nothing.
    EXPECT_EQ(predicted.bytesAvailable, room);
    const InstallResult done = applyPatch("game", second, nullptr, memory);
    EXPECT_TRUE(done.completedInterrupted);
    const InstallStatus expected =
        room >= needed ? InstallStatus::Completed : InstallStatus::NotEnoughSpace;
    EXPECT_EQ(predicted.status, expected);
    EXPECT_EQ(done.status, expected);
  }
}

}  // namespace
}  // namespace vardelm
