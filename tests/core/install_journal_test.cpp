// The journal on its own: what it holds, that only a whole, valid journal
// at the very end of the archive counts, and that completing one gives exactly the
// archive a finished install leaves, whatever fails along the way.
#include "core/install/install_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "core/install/install_outcome.h"
#include "core/install/repair_archive.h"
#include "core/platform/proxy_file_system.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::FaultFileSystem;
using test::FaultPlan;
using test::MemoryFileSystem;
using test::Op;

constexpr char kPath[] = "/game/Data.qpk";

// An archive of 300 records, 200 bytes of member data, then a payload of 5000 bytes as
// an install appends it; three record fields to write, one of them across a block edge.
struct Journaled {
  Bytes original;  // the archive before the install (L bytes)
  Bytes payload;   // M bytes
  std::vector<FieldWrite> writes;
  Bytes patched;  // the archive as the finished install leaves it
};

Journaled sample() {
  Journaled j;
  std::vector<test::TestRecord> records;
  for (int k = 0; k < 300; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
  j.original = test::archiveBytes(records, Bytes(200, 0xAB));
  j.payload.resize(5000);
  for (size_t i = 0; i < j.payload.size(); ++i) j.payload[i] = static_cast<uint8_t>(i * 13);
  // One field in 256 crosses a 4096-byte edge.
  int crossing = -1;
  for (int k = 0; k < 300 && crossing < 0; ++k) {
    const int64_t at = recordOffset(k) + kNameSize;
    if (at / 4096 != (at + kRecordFieldSize - 1) / 4096) crossing = k;
  }
  EXPECT_GE(crossing, 0);
  for (const int k : {2, crossing, 299}) {
    FieldWrite w;
    w.offset = recordOffset(k) + kNameSize;
    for (size_t b = 0; b < w.bytes.size(); ++b)
      w.bytes[b] = static_cast<uint8_t>(0xC0u + static_cast<unsigned>(k) + b);
    j.writes.push_back(w);
  }
  j.patched = j.original;
  for (const FieldWrite& w : j.writes)
    std::copy(w.bytes.begin(), w.bytes.end(), j.patched.begin() + w.offset);
  j.patched.insert(j.patched.end(), j.payload.begin(), j.payload.end());
  return j;
}

// The archive with the payload appended and the journal written after it.
Bytes withJournal(const Journaled& j) {
  MemoryFileSystem memory;
  Bytes appended = j.original;
  appended.insert(appended.end(), j.payload.begin(), j.payload.end());
  memory.put(kPath, appended);
  FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
  EXPECT_EQ(writeJournal(archive, static_cast<int64_t>(j.original.size()),
                         static_cast<int64_t>(j.payload.size()), j.writes),
            JournalWrite::Written);
  return *memory.get(kPath);
}

JournalLook look(const Bytes& bytes) {
  MemoryFileSystem memory;
  memory.put(kPath, bytes);
  FileHandle archive(memory.open(kPath, OpenMode::ReadOnly));
  return findJournal(archive);
}

// Completes what the bytes hold; gives the archive afterwards.
Bytes complete(const Bytes& bytes, Recovery* recovery) {
  MemoryFileSystem memory;
  memory.put(kPath, bytes);
  {
    FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
    *recovery = completeInterruptedInstall(archive);
  }
  return *memory.get(kPath);
}

TEST(InstallJournal, HoldsTheTouchedBlocksAndCompletesToThePatchedArchive) {
  const Journaled j = sample();
  const Bytes journaled = withJournal(j);
  const int64_t end = static_cast<int64_t>(j.original.size() + j.payload.size());
  // The archive and payload are untouched by the journal's write.
  ASSERT_GT(journaled.size(), static_cast<size_t>(end));
  EXPECT_TRUE(std::equal(j.original.begin(), j.original.end(), journaled.begin()));

  const JournalLook found = look(journaled);
  ASSERT_EQ(found.state, JournalState::Pending);
  EXPECT_EQ(found.pending.archiveLength, static_cast<int64_t>(j.original.size()));
  EXPECT_EQ(found.pending.payloadLength, static_cast<int64_t>(j.payload.size()));
  EXPECT_EQ(end + found.pending.journalLength, static_cast<int64_t>(journaled.size()));
  // The blocks of record 2, both of the crossing field, of record 299, and the one
  // holding the payload's last byte.
  std::set<int64_t> blocks;
  for (const FieldWrite& w : j.writes) {
    blocks.insert(w.offset / 4096);
    blocks.insert((w.offset + 11) / 4096);
  }
  blocks.insert((end - 1) / 4096);
  EXPECT_EQ(blocks.size(), 5u);
  EXPECT_EQ(found.pending.blocks, static_cast<int64_t>(blocks.size()));
  // Zeros up to a block edge, so no record write shares a sector with the journal; there
  // the first block's entry: offset 0, length 4096.
  const size_t first = static_cast<size_t>((end + 4095) / 4096 * 4096);
  EXPECT_TRUE(std::all_of(journaled.begin() + end,
                          journaled.begin() + static_cast<std::ptrdiff_t>(first),
                          [](uint8_t b) { return b == 0; }));
  const Bytes head(journaled.begin() + static_cast<std::ptrdiff_t>(first),
                   journaled.begin() + static_cast<std::ptrdiff_t>(first + 12));
  EXPECT_EQ(head, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0}));

  Recovery r;
  const Bytes done = complete(journaled, &r);
  EXPECT_EQ(r, Recovery::Completed);
  EXPECT_EQ(done, j.patched);
  // Once done there is nothing left to complete.
  EXPECT_EQ(complete(done, &r), j.patched);
  EXPECT_EQ(r, Recovery::NothingPending);
}

// The blocks are read in windows that take in the small gaps between them: over an index
// of 2.4 MB, with gaps of 0 to 12 blocks between the records written, the journal still
// holds exactly the touched blocks, each with its own bytes.
TEST(InstallJournal, HoldsTheTouchedBlocksWhateverTheGapsBetweenThem) {
  Journaled j;
  std::vector<test::TestRecord> records;
  for (int k = 0; k < 8000; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
  j.original = test::archiveBytes(records, Bytes(300, 0xAB));
  j.payload = Bytes(100, 0x5C);
  std::set<int64_t> blocks;
  int64_t at = recordOffset(0) + kNameSize;
  for (int gap = 0; at + kRecordFieldSize <= recordOffset(8000); gap = (gap + 1) % 13) {
    const int64_t k = (at - kIndexOffset) / kRecordSize;
    FieldWrite w;
    w.offset = recordOffset(k) + kNameSize;
    for (size_t b = 0; b < w.bytes.size(); ++b)
      w.bytes[b] = static_cast<uint8_t>(0x80 + k * 3 + static_cast<int64_t>(b));
    j.writes.push_back(w);
    blocks.insert(w.offset / 4096);
    blocks.insert((w.offset + kRecordFieldSize - 1) / 4096);
    // The next write a little past the next block, gap blocks further on.
    at = (w.offset / 4096 + 1 + gap) * 4096 + 100;
  }
  j.patched = j.original;
  for (const FieldWrite& w : j.writes)
    std::copy(w.bytes.begin(), w.bytes.end(), j.patched.begin() + w.offset);
  j.patched.insert(j.patched.end(), j.payload.begin(), j.payload.end());
  const int64_t end = static_cast<int64_t>(j.patched.size());
  blocks.insert((end - 1) / 4096);

  const Bytes journaled = withJournal(j);
  const JournalLook found = look(journaled);
  ASSERT_EQ(found.state, JournalState::Pending);
  EXPECT_EQ(found.pending.blocks, static_cast<int64_t>(blocks.size()));
  // Garbage in every block the journal holds: completing puts each one's own image back.
  Bytes garbled = journaled;
  for (const int64_t b : blocks)
    for (int64_t i = b * 4096; i < std::min(b * 4096 + 4096, end); ++i)
      garbled[static_cast<size_t>(i)] ^= 0x5A;
  Recovery r;
  EXPECT_EQ(complete(garbled, &r), j.patched);
  EXPECT_EQ(r, Recovery::Completed);
}

// Whatever the record writes did to the index before the cut, even garbage across whole
// blocks, completing the journal gives the patched archive.
TEST(InstallJournal, RepairsGarbageInTheBlocksItHolds) {
  const Journaled j = sample();
  Bytes journaled = withJournal(j);
  for (const FieldWrite& w : j.writes) {
    const int64_t block = w.offset / 4096 * 4096;
    for (int64_t i = block; i < block + 4096 && i < static_cast<int64_t>(j.original.size()); ++i)
      journaled[static_cast<size_t>(i)] ^= 0x5A;
  }
  // The payload's last bytes too, which the journal's own write touches.
  const size_t end = j.original.size() + j.payload.size();
  for (size_t i = end / 4096 * 4096; i < end; ++i) journaled[i] ^= 0x33;
  Recovery r;
  EXPECT_EQ(complete(journaled, &r), j.patched);
  EXPECT_EQ(r, Recovery::Completed);
}

// Only a whole, valid journal at the very end is completed, or one whose marks' write was
// cut after the first whole mark. One cut before that is no journal (the install had not
// begun to rewrite records); anything else that carries the mark near the end is a
// journal of ours damaged since: reported, never written.
TEST(InstallJournal, OnlyAWholeValidJournalAtTheEndCounts) {
  const Journaled j = sample();
  const Bytes journaled = withJournal(j);
  const JournalLook found = look(journaled);
  ASSERT_EQ(found.state, JournalState::Pending);
  const size_t end = j.original.size() + j.payload.size();
  const size_t first = (end + 4095) / 4096 * 4096;
  const size_t marks = journaled.size() - 16;

  Bytes appended = j.original;
  appended.insert(appended.end(), j.payload.begin(), j.payload.end());
  Bytes longer = journaled;
  longer.push_back(0);
  Bytes cutThenByte(journaled.begin(), journaled.end() - 5);
  cutThenByte.push_back('x');
  Bytes oldLayout = journaled;  // the first layout's mark, which no release wrote
  oldLayout[marks + 7] = '1';
  oldLayout[marks + 15] = '1';
  const struct {
    const char* what;
    Bytes bytes;
    JournalState state;
  } cases[] = {
      {"an archive with no journal", j.original, JournalState::None},
      {"an archive and its payload", appended, JournalState::None},
      {"the first layout's mark", oldLayout, JournalState::None},
      {"a byte after the journal", longer, JournalState::Damaged},
      {"its marks' write cut, then a byte after them", cutThenByte, JournalState::Damaged},
      {"only the trailer", Bytes(journaled.end() - 64, journaled.end()), JournalState::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(look(c.bytes).state, c.state);
    Recovery r;
    EXPECT_EQ(complete(c.bytes, &r), c.bytes);
    EXPECT_EQ(r, c.state == JournalState::None ? Recovery::NothingPending : Recovery::Damaged);
  }
  // Cut at every length: before its first mark is whole it is no journal; from there on
  // its marks' write was cut, the body durable before it, and it is completed. The same
  // for a write of the marks in place cut short, zeros after what it wrote.
  for (size_t n = end; n < journaled.size(); ++n) {
    const Bytes cut(journaled.begin(), journaled.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes inPlace = journaled;
    if (n >= marks) std::fill(inPlace.begin() + static_cast<std::ptrdiff_t>(n), inPlace.end(), 0);
    const JournalState want = n < marks + 8 ? JournalState::None : JournalState::Pending;
    for (const Bytes* left : std::initializer_list<const Bytes*>{&cut, &inPlace}) {
      if (left == &inPlace && n < marks) continue;
      ASSERT_EQ(look(*left).state, want) << "cut to " << n << (left == &cut ? "" : " in place");
      Recovery r;
      const Bytes after = complete(*left, &r);
      if (want == JournalState::None) {
        EXPECT_EQ(r, Recovery::NothingPending);
        EXPECT_EQ(after, *left);
      } else {
        EXPECT_EQ(r, Recovery::Completed);
        EXPECT_EQ(after, j.patched);
      }
    }
  }
  // Any byte changed from the first block to the end, the marks included: damaged. The
  // padding before it is not read.
  for (size_t at = end; at < journaled.size(); ++at) {
    Bytes changed = journaled;
    changed[at] ^= 0x01;
    const JournalState want = at < first ? JournalState::Pending : JournalState::Damaged;
    ASSERT_EQ(look(changed).state, want) << "byte " << at << " changed";
  }
}

// The archive with a trailer of ours written at `at` (a multiple of 64): zeros but its
// marks, as a restore writes ahead of a journal, growing the file.
Bytes withMarkedTrailer(const Bytes& bytes, int64_t at) {
  MemoryFileSystem memory;
  memory.put(kPath, bytes);
  {
    FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
    EXPECT_TRUE(writeMarkedTrailer(archive, at));
  }
  return *memory.get(kPath);
}

// Only a trailer of ours is a journal: the mark at its place, 48 or 56 bytes past a
// multiple of 64 in the file, in the last 4 KiB. Game data, a payload or the bytes around
// them may hold the mark anywhere else, or bytes that add up, without being one.
TEST(InstallJournal, OnlyATrailerOfOursIsAJournal) {
  const Journaled j = sample();
  const Bytes journaled = withJournal(j);
  // An archive whose last member's data (6000 bytes) holds the mark 3000 bytes or so
  // before its end, `residue` past a multiple of 64 in the file.
  const auto markAt = [](int64_t residue) {
    Bytes b = test::archiveBytes(
        {{"m0", 0, 0, 0}, {"m1", 1, 1, 1}, {"m2", 2, 2, 2}, {"m3", 3, 3, 3}}, Bytes(6000, 0x5A));
    const int64_t at = static_cast<int64_t>(b.size() - 3000) / 64 * 64 + residue;
    std::copy(kJournalMark.begin(), kJournalMark.end(), b.begin() + at);
    return b;
  };
  // An archive an install ended in, whose payload's last 64 bytes start with L = 1270,
  // M = 0 and J = the rest (an author's choice), after the trailer of a damaged journal.
  Bytes addsUp = journaled;
  addsUp[addsUp.size() - 100] ^= 0x01;
  {
    Bytes payload(1000, 0x33);
    const int64_t end = static_cast<int64_t>(addsUp.size() + payload.size());
    uint8_t* last = payload.data() + payload.size() - 64;
    storeInt64(last, 1270);
    storeInt64(last + 8, 0);
    storeInt64(last + 16, end - 1270);
    addsUp.insert(addsUp.end(), payload.begin(), payload.end());
  }
  // A whole trailer's bytes moved 8 bytes along: marks at 56 and 0 past a multiple of 64.
  Bytes shifted = j.original;
  shifted.resize((shifted.size() + 63) / 64 * 64 + 8, 0x44);
  shifted.insert(shifted.end(), journaled.end() - 64, journaled.end());
  const struct {
    const char* what;
    Bytes bytes;
    JournalState state;
  } cases[] = {
      {"a member's data holding the mark 3 past a multiple of 64", markAt(3), JournalState::None},
      {"a member's data holding the mark 40 past one", markAt(40), JournalState::None},
      {"a member's data holding the mark 57 past one", markAt(57), JournalState::None},
      // What game data can still be taken for: the mark where a trailer's stands.
      {"a member's data holding the mark 48 past one", markAt(48), JournalState::Damaged},
      {"a member's data holding the mark 56 past one", markAt(56), JournalState::Damaged},
      {"a trailer's bytes 8 bytes off its place", shifted, JournalState::Damaged},
      {"bytes that add up after a damaged journal", addsUp, JournalState::Damaged},
      {"a trailer of zeros but its marks",
       withMarkedTrailer(j.original, static_cast<int64_t>(j.original.size() + 63) / 64 * 64 + 128),
       JournalState::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(look(c.bytes).state, c.state);
    Recovery r;
    EXPECT_EQ(complete(c.bytes, &r), c.bytes);
    // repair --discard cuts only where a trailer of ours ends the file and adds up: none
    // of these.
    MemoryFileSystem memory;
    memory.put(archivePath("/game"), c.bytes);
    const DiscardDamaged discard{[] {}};
    const InstallResult repaired = repairArchive("/game", memory, &discard);
    EXPECT_FALSE(repaired.discardedJournal);
    EXPECT_EQ(*memory.get(archivePath("/game")), c.bytes);
  }
}

// A restore's journal (its block count negated) is completed by writing its blocks and
// cutting the file to its L, the backup's length; a journal of the layout before
// (QPKJRNL2, the count as it is) is still completed to L + M. Whatever a completion
// leaves is looked at again: an archive that then ends in a damaged journal is refused,
// as an earlier restore's journal after a damaged one leaves it.
TEST(InstallJournal, ARestoresJournalCutsToItsL) {
  const Journaled j = sample();
  const auto L = static_cast<int64_t>(j.original.size());
  const auto M = static_cast<int64_t>(j.payload.size());
  const auto written = [&](const Bytes& start, int64_t at, JournalKind kind) {
    MemoryFileSystem memory;
    memory.put(kPath, start);
    {
      FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
      EXPECT_EQ(writeJournal(archive, L, at - L, j.writes, kind), JournalWrite::Written);
    }
    return *memory.get(kPath);
  };
  Bytes installed = j.original;
  installed.insert(installed.end(), j.payload.begin(), j.payload.end());
  Bytes restored = j.original;
  for (const FieldWrite& w : j.writes)
    std::copy(w.bytes.begin(), w.bytes.end(), restored.begin() + w.offset);
  Bytes damaged = withJournal(j);
  damaged[damaged.size() - 30] ^= 0x04;
  const auto S = static_cast<int64_t>(damaged.size());
  // What the restore wrote before: an install's journal at S with L = S, M = 0; after a
  // damaged journal, the file first extended to the next block, whose image would hold
  // its mark otherwise.
  const auto earlier = [&](const Bytes& start, bool nextBlock) {
    MemoryFileSystem memory;
    Bytes extended = start;
    if (nextBlock) extended.resize((extended.size() + 4095) / 4096 * 4096, 0);
    memory.put(kPath, extended);
    {
      FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
      const auto at = static_cast<int64_t>(extended.size());
      EXPECT_EQ(writeJournal(archive, at, 0, j.writes), JournalWrite::Written);
    }
    return *memory.get(kPath);
  };
  Bytes restoredOverDamaged = damaged;
  for (const FieldWrite& w : j.writes)
    std::copy(w.bytes.begin(), w.bytes.end(), restoredOverDamaged.begin() + w.offset);
  const struct {
    const char* what;
    Bytes bytes;
    bool restore;
    int64_t cutTo;
    Recovery recovery;
    Bytes after;
  } cases[] = {
      {"a restore's journal after the installs' data",
       written(installed, static_cast<int64_t>(installed.size()), JournalKind::Restore), true, L,
       Recovery::Completed, restored},
      {"a restore's journal in place of the installs' data",
       [&] {
         Bytes b = written(installed, (L + 4095) / 4096 * 4096, JournalKind::Restore);
         return b;
       }(),
       true, L, Recovery::Completed, restored},
      {"the earlier layout's restore journal", earlier(installed, false), false, L + M,
       Recovery::Completed,
       [&] {
         Bytes b = installed;
         for (const FieldWrite& w : j.writes)
           std::copy(w.bytes.begin(), w.bytes.end(), b.begin() + w.offset);
         return b;
       }()},
      {"the earlier layout's restore journal after a damaged one", earlier(damaged, true), false,
       (S + 4095) / 4096 * 4096, Recovery::Damaged,
       [&] {
         Bytes b = restoredOverDamaged;
         b.resize(static_cast<size_t>(S + 4095) / 4096 * 4096, 0);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JournalLook found = look(c.bytes);
    ASSERT_EQ(found.state, JournalState::Pending);
    EXPECT_EQ(found.pending.restore, c.restore);
    EXPECT_EQ(found.pending.cutTo(), c.cutTo);
    MemoryFileSystem memory;
    memory.put(kPath, c.bytes);
    bool restore = false;
    {
      FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
      EXPECT_EQ(completeInterruptedInstall(archive, &restore), c.recovery);
    }
    EXPECT_EQ(restore, c.restore);
    EXPECT_EQ(*memory.get(kPath), c.after);
    // The dry run's view of it is what the completion leaves.
    MemoryFileSystem viewed;
    viewed.put(kPath, c.bytes);
    FileHandle archive(viewed.open(kPath, OpenMode::ReadOnly));
    const std::unique_ptr<File> view = completedView(archive);
    ASSERT_TRUE(view);
    int64_t size = 0;
    ASSERT_TRUE(view->size(&size));
    EXPECT_EQ(size, found.pending.cutTo());
  }
  // A restore's journal whose completion fails is told as a restore cut short, which the
  // same restore finishes, never as an install's.
  const Bytes pending =
      written(installed, static_cast<int64_t>(installed.size()), JournalKind::Restore);
  MemoryFileSystem memory;
  memory.put(archivePath("/game"), pending);
  FaultFileSystem fs(memory);
  fs.setPlan({FaultPlan::Kind::FailOnce, 1, {}, 0, Op::Write, {FailureKind::Other, 5}});
  const InstallResult r = repairArchive("/game", fs);
  EXPECT_EQ(r.status, InstallStatus::InterruptedNotCompleted);
  EXPECT_TRUE(r.interruptedRestore);
  const std::vector<OutcomeMessage> said = outcomeMessages(r);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, texts::kRestoreCutShort);
  EXPECT_EQ(*memory.get(archivePath("/game")), pending);
  // Done, it says the restore was finished.
  const InstallResult done = repairArchive("/game", memory);
  EXPECT_TRUE(done.completedInterrupted && done.interruptedRestore);
  EXPECT_STREQ(completionText(done), texts::kRestoreCompleted);
  EXPECT_EQ(*memory.get(archivePath("/game")), restored);
}

// The journal's length as the free-space check counts it is the length the writer
// writes: the end of the payload on a block edge, just past one or just before one; a
// field across two blocks; two fields in one block; none.
TEST(InstallJournal, ItsLengthIsWhatTheWriterWrites) {
  const Bytes original =
      test::archiveBytes({{"a", 1, 1, 1}, {"b", 2, 2, 2}, {"c", 3, 3, 3}}, Bytes(9000, 0x11));
  const int64_t L = static_cast<int64_t>(original.size());
  FieldWrite inOne{recordOffset(0) + kNameSize, {}};
  FieldWrite alsoInOne{recordOffset(1) + kNameSize, {}};
  // A field at 4090: bytes 4090..4101, across the edge at 4096.
  FieldWrite across{4090, {}};
  const int64_t toEdge = (L + 4095) / 4096 * 4096 - L;  // M that ends the payload on an edge
  const struct {
    const char* what;
    int64_t payloadLength;
    std::vector<FieldWrite> writes;
  } cases[] = {
      {"(L + M) mod 4096 = 0", toEdge, {inOne}},
      {"(L + M) mod 4096 = 1", toEdge + 1, {inOne}},
      {"(L + M) mod 4096 = 4095", toEdge + 4095, {inOne}},
      {"a field across two blocks", 777, {across}},
      {"two fields in one block", 777, {inOne, alsoInOne}},
      {"no field", 777, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    Bytes file = original;
    file.resize(static_cast<size_t>(L + c.payloadLength), 0x22);
    memory.put(kPath, file);
    if (!c.writes.empty()) {
      FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
      ASSERT_EQ(writeJournal(archive, L, c.payloadLength, c.writes), JournalWrite::Written);
    }
    const auto written = static_cast<int64_t>(memory.get(kPath)->size()) - L - c.payloadLength;
    EXPECT_EQ(journalLength(L, c.payloadLength, c.writes), written);
  }
}

// A block whose new image would hold the mark (a record's values are the patch's to
// choose) is refused before any of it is written.
TEST(InstallJournal, ABlockImageThatHoldsTheMarkIsRefused) {
  const Journaled j = sample();
  MemoryFileSystem memory;
  Bytes appended = j.original;
  appended.insert(appended.end(), j.payload.begin(), j.payload.end());
  memory.put(kPath, appended);
  std::vector<FieldWrite> writes = j.writes;
  std::copy(kJournalMark.begin(), kJournalMark.end(), writes[0].bytes.begin() + 4);
  FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
  EXPECT_EQ(writeJournal(archive, static_cast<int64_t>(j.original.size()),
                         static_cast<int64_t>(j.payload.size()), writes),
            JournalWrite::HoldsMark);
  const Bytes left = *memory.get(kPath);
  EXPECT_EQ(findBytes(left.data(), left.data() + left.size(), kJournalMark),
            left.data() + left.size());
}

// A journal whose checksum holds but whose shape does not (forged with the author's own
// checksum): a block at or past the L it claims that is not the last one.
TEST(InstallJournal, AWellSummedJournalOfTheWrongShapeIsDamaged) {
  const Journaled j = sample();
  // Written for an archive of L = 4096: the block at 4096 holds the payload's bytes but
  // is not the one holding L + M - 1.
  MemoryFileSystem memory;
  Bytes file = j.original;
  file.insert(file.end(), j.payload.begin(), j.payload.end());
  memory.put(kPath, file);
  FileHandle archive(memory.open(kPath, OpenMode::ReadWrite));
  const FieldWrite past{4096 + 100, {}};
  ASSERT_EQ(writeJournal(archive, 4096, static_cast<int64_t>(file.size()) - 4096, {past}),
            JournalWrite::Written);
  EXPECT_EQ(look(*memory.get(kPath)).state, JournalState::Damaged);
}

// Completing it meets a failure at each of its operations in turn: it says so, and the
// journal stays, so the next try completes the install.
TEST(InstallJournal, AFailedCompletionCanBeTriedAgain) {
  const Journaled j = sample();
  const Bytes journaled = withJournal(j);
  int64_t operations = 0;
  {
    MemoryFileSystem memory;
    memory.put(kPath, journaled);
    FaultFileSystem fs(memory);
    FileHandle archive(fs.open(kPath, OpenMode::ReadWrite));
    ASSERT_EQ(completeInterruptedInstall(archive), Recovery::Completed);
    operations = fs.count();
  }
  for (const auto kind :
       {FaultPlan::Kind::FailOnce, FaultPlan::Kind::FailFromThenOn, FaultPlan::Kind::ShortWrite}) {
    for (int64_t n = 2; n <= operations; ++n) {  // operation 1 opens the file
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(kind)) + " at operation " +
                   std::to_string(n));
      MemoryFileSystem memory;
      memory.put(kPath, journaled);
      FaultFileSystem fs(memory);
      fs.setPlan({kind, n});
      Recovery first;
      {
        FileHandle archive(fs.open(kPath, OpenMode::ReadWrite));
        first = completeInterruptedInstall(archive);
      }
      const Bytes left = *memory.get(kPath);
      if (first == Recovery::Completed) {
        EXPECT_EQ(left, j.patched);
        continue;
      }
      EXPECT_NE(first, Recovery::NothingPending);
      // Completed once more, or found done when only the last flush failed.
      Recovery again;
      EXPECT_EQ(complete(left, &again), j.patched);
      EXPECT_TRUE(again == Recovery::Completed ||
                  (again == Recovery::NothingPending && left == j.patched));
      if (HasFailure()) return;
    }
  }
}

// Another program changing the archive at the moment the install lock is taken: what
// repair --discard finds under the lock is what it judges, not what its first look saw.
class ChangesAtTheLock final : public FileSystem {
 public:
  ChangesAtTheLock(FileSystem& inner, std::function<void(File&)> change)
      : inner_(inner), change_(std::move(change)) {}
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    std::unique_ptr<File> file = inner_.open(path, mode);
    return file ? std::make_unique<Changing>(*this, std::move(file)) : nullptr;
  }
  std::unique_ptr<File> create(const PlatformPath&) override { return nullptr; }
  bool replace(const PlatformPath&, const PlatformPath&) override { return false; }
  bool moveToNew(const PlatformPath&, const PlatformPath&) override { return false; }
  bool remove(const PlatformPath&) override { return false; }

 private:
  // Every call passes through; taking the lock runs the change first.
  class Changing final : public ProxyFile {
   public:
    Changing(ChangesAtTheLock& fs, std::unique_ptr<File> file)
        : ProxyFile(std::move(file)), fs_(fs) {}
    LockResult lockByte(int64_t offset) override {
      fs_.change_(inner());
      return ProxyFile::lockByte(offset);
    }

   private:
    ChangesAtTheLock& fs_;
  };
  FileSystem& inner_;
  std::function<void(File&)> change_;
};

// repair --discard's core: a damaged journal is cut off at its trailer's L + M (warned
// just before), whatever the record writes had done; looked at again under the lock, a
// journal found whole is completed, one gone leaves nothing to do, and one whose trailer
// no longer ends the file is cut nowhere; a failed cut is told as a failed write.
TEST(InstallJournal, ADamagedJournalIsDiscardedOnlyAtItsTrailersLengths) {
  const Journaled j = sample();
  const Bytes journaled = withJournal(j);
  Bytes damaged = journaled;
  damaged[damaged.size() - 100] ^= 0x01;
  // One record already rewritten when the journal was damaged: it stays so.
  std::copy(j.writes[0].bytes.begin(), j.writes[0].bytes.end(),
            damaged.begin() + j.writes[0].offset);
  Bytes kept(damaged.begin(),
             damaged.begin() + static_cast<std::ptrdiff_t>(j.original.size() + j.payload.size()));
  const auto appendByte = [](File& f) {
    int64_t size = 0;
    ASSERT_TRUE(f.size(&size));
    ASSERT_TRUE(f.write(size, "x", 1));
  };
  const Bytes whole = journaled;
  const struct {
    const char* what;
    std::function<void(File&)> atLock;
    InstallStatus status;
    bool discarded;
    bool completed;
    std::function<Bytes()> after;
  } cases[] = {
      {"damaged all along", [](File&) {}, InstallStatus::Completed, true, false,
       [&] { return kept; }},
      {"a byte appended before the lock", appendByte, InstallStatus::JournalDamaged, false, false,
       [&] {
         Bytes b = damaged;
         b.push_back('x');
         return b;
       }},
      // Its L, M and J each plausible, but they add up to 64 bytes short of the end.
      {"its trailer appended again before the lock",
       [&damaged](File& f) {
         ASSERT_TRUE(f.write(static_cast<int64_t>(damaged.size()),
                             damaged.data() + damaged.size() - 64, 64));
       },
       InstallStatus::JournalDamaged, false, false,
       [&] {
         Bytes b = damaged;
         b.insert(b.end(), damaged.end() - 64, damaged.end());
         return b;
       }},
      {"made whole before the lock",
       [&whole](File& f) { ASSERT_TRUE(f.write(0, whole.data(), whole.size())); },
       InstallStatus::Completed, false, true, [&] { return j.patched; }},
      {"cut back to the archive before the lock",
       [&j](File& f) { ASSERT_TRUE(f.truncate(static_cast<int64_t>(j.original.size()))); },
       InstallStatus::Completed, false, false,
       [&] {
         return Bytes(damaged.begin(),
                      damaged.begin() + static_cast<std::ptrdiff_t>(j.original.size()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put(archivePath("/game"), damaged);
    ChangesAtTheLock changing(memory, c.atLock);
    int warned = 0;
    const DiscardDamaged discard{[&warned] { ++warned; }};
    const InstallResult r = repairArchive("/game", changing, &discard);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.discardedJournal, c.discarded);
    EXPECT_EQ(r.completedInterrupted, c.completed);
    EXPECT_EQ(warned, c.discarded ? 1 : 0);
    EXPECT_EQ(*memory.get(archivePath("/game")), c.after());
  }
  // Without the switch a damaged journal is reported and never written.
  MemoryFileSystem memory;
  memory.put(archivePath("/game"), damaged);
  EXPECT_EQ(repairArchive("/game", memory).status, InstallStatus::JournalDamaged);
  EXPECT_EQ(*memory.get(archivePath("/game")), damaged);
  // A cut that fails is a failed write, with its reason; the journal is still there.
  FaultFileSystem faults(memory, &memory);
  faults.setPlan({FaultPlan::Kind::FailOnce, 1, {}, 0, Op::Truncate, {FailureKind::Other, 5}});
  int warned = 0;
  const DiscardDamaged discard{[&warned] { ++warned; }};
  const InstallResult failed = repairArchive("/game", faults, &discard);
  EXPECT_EQ(failed.status, InstallStatus::InterruptedNotCompleted);
  EXPECT_EQ(failed.failure.systemCode, 5);
  EXPECT_FALSE(failed.discardedJournal);
  EXPECT_EQ(warned, 1);
  EXPECT_EQ(*memory.get(archivePath("/game")), damaged);
}

}  // namespace
}  // namespace vardelm
