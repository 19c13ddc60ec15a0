#include "tests/support/archive_check.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/format/archive_format.h"
#include "core/install/install_journal.h"
#include "core/install/install_result.h"
#include "tests/support/fault_fs.h"

namespace vardelm::test {

namespace {

// The stated count, cut down to the records whose name and field lie wholly in the file. The last
// record needs only these two, not a full kRecordSize, hence the + 1: when the first field ends
// exactly at the end of the file, 0 / kRecordSize + 1 gives 1.
int64_t recordCountInside(const Bytes& archive) {
  const auto length = static_cast<int64_t>(archive.size());
  // Without this a file one byte too short would still count one record, as the negative division
  // below rounds towards zero.
  if (length < kIndexOffset + kNameSize + kRecordFieldSize) return 0;
  const int32_t stated = loadInt32(archive.data() + kEntryCountOffset);
  if (stated <= 0) return 0;
  return std::min<int64_t>(
      stated, (length - kIndexOffset - kNameSize - kRecordFieldSize) / kRecordSize + 1);
}

// The name ends at its first zero byte, or fills all kNameSize bytes when there is none. k must be
// below recordCountInside, as nothing here checks the bounds.
std::string nameAt(const Bytes& archive, int64_t k) {
  const auto* p = reinterpret_cast<const char*>(archive.data() + kIndexOffset + kRecordSize * k);
  size_t n = 0;
  while (n < static_cast<size_t>(kNameSize) && p[n] != 0) ++n;
  return std::string(p, n);
}

size_t fieldAt(int64_t k) {
  return static_cast<size_t>(kIndexOffset + kRecordSize * k + kNameSize);
}

// Compares from up to but not including to. Both archives must be at least to bytes long; callers
// check the sizes first.
bool sameRange(const Bytes& a, const Bytes& b, size_t from, size_t to) {
  return std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                    a.begin() + static_cast<std::ptrdiff_t>(to),
                    b.begin() + static_cast<std::ptrdiff_t>(from));
}

}  // namespace

// Walks the index in order and looks each record's name up in the patch. The walk stops at as many
// rewrites as the patch has entries, and records sharing a name each use one up: a patch of X and
// Y on the records X, X, Y rewrites both X and never reaches Y.
std::vector<ExpectedRewrite> expectedRewrites(const Bytes& archive, const PatchPackage& package) {
  std::vector<ExpectedRewrite> out;
  const size_t wanted = package.entries.size();
  if (wanted == 0) return out;
  std::unordered_map<std::string, size_t> first;
  // emplace keeps the first entry of a name, so a later entry with the same name changes no record
  // but still counts in wanted.
  for (size_t j = 0; j < wanted; ++j) first.emplace(package.entries[j].name, j);
  const auto length = static_cast<uint32_t>(archive.size());
  const int64_t count = recordCountInside(archive);
  for (int64_t k = 0; k < count && out.size() < wanted; ++k) {
    const auto it = first.find(nameAt(archive, k));
    if (it == first.end()) continue;
    const PatchEntry& e = package.entries[it->second];
    ExpectedRewrite r;
    r.record = k;
    r.payloadOffset = e.payloadOffset;
    const size_t at = fieldAt(k);
    r.before.assign(archive.begin() + static_cast<std::ptrdiff_t>(at),
                    archive.begin() + static_cast<std::ptrdiff_t>(at + kRecordFieldSize));
    r.after.resize(kRecordFieldSize);
    // The payload goes to the old end of the archive, so the new offset is that length plus the
    // entry's own offset. The sum is unsigned and only its bits are stored: 3000000000 + 16 is
    // written as the int32 -1294967280, and readers cast it back to uint32_t.
    storeInt32(r.after.data(),
               static_cast<int32_t>(length + static_cast<uint32_t>(e.payloadOffset)));
    storeInt32(r.after.data() + 4, e.valueA);
    storeInt32(r.after.data() + 8, e.valueB);
    out.push_back(std::move(r));
  }
  return out;
}

// Appends the payload directly at the original length, because the offsets in the new fields were
// computed from there.
Bytes fullyPatched(const Bytes& archive, const PatchPackage& package) {
  Bytes out = archive;
  const std::vector<ExpectedRewrite> rewrites = expectedRewrites(archive, package);
  // An install that rewrites no record writes nothing: no record would point at the data.
  if (rewrites.empty()) return out;
  for (const ExpectedRewrite& r : rewrites)
    std::copy(r.after.begin(), r.after.end(),
              out.begin() + static_cast<std::ptrdiff_t>(fieldAt(r.record)));
  const Bytes payload = payloadOf(package);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Tells whether the patch is in the archive already, wherever its payload lies. Each matched
// record's present offset less the entry's payload offset gives the place where the payload would
// start: 1016 with payload offset 16 gives 1000. All records must agree on it, and the payload's
// bytes must be found there. An empty payload or no matched record gives false.
bool holdsPatch(const Bytes& archive, const PatchPackage& package) {
  const Bytes payload = payloadOf(package);
  const std::vector<ExpectedRewrite> rewrites = expectedRewrites(archive, package);
  if (payload.empty() || rewrites.empty()) return false;
  const auto baseOf = [](const ExpectedRewrite& r) {
    return static_cast<uint32_t>(loadInt32(r.before.data())) -
           static_cast<uint32_t>(r.payloadOffset);
  };
  const uint32_t base = baseOf(rewrites.front());
  // Only the two values after the offset are compared with the new field. The new offset is meant
  // for another append at today's end of file, so it differs from the one an earlier install
  // wrote.
  for (const ExpectedRewrite& r : rewrites)
    if (baseOf(r) != base || !std::equal(r.before.begin() + 4, r.before.end(), r.after.begin() + 4))
      return false;
  if (base + payload.size() > archive.size()) return false;
  return std::equal(payload.begin(), payload.end(),
                    archive.begin() + static_cast<std::ptrdiff_t>(base));
}

// Predicts a further install on what the first one left. An interrupted install is completed
// before anything else is decided, so both the status and the expected bytes start from the
// recovered archive. A patch without entries counts as Completed and changes nothing.
SecondInstall expectedSecondInstall(const Bytes& after, const PatchPackage& package) {
  const Bytes before = recovered(after);
  if (holdsPatch(before, package)) return {InstallStatus::AlreadyInstalled, before};
  const InstallStatus status = expectedRewrites(before, package).empty() && !package.entries.empty()
                                   ? InstallStatus::NothingMatched
                                   : InstallStatus::Completed;
  return {status, fullyPatched(before, package)};
}

const char* stateName(ArchiveState state) {
  switch (state) {
    case ArchiveState::Original:
      return "original";
    case ArchiveState::PayloadPartial:
      return "payload partly appended";
    case ArchiveState::PayloadOnly:
      return "payload appended, no record rewritten";
    case ArchiveState::Rewriting:
      return "some records rewritten";
    case ArchiveState::Patched:
      return "fully patched";
    case ArchiveState::Damaged:
      return "DAMAGED";
  }
  return "?";
}

// Checks sizes, appended bytes, matched fields, all other bytes and finally the new offsets, and
// the first check to fail decides the problem. The order matters: the size checks keep the later
// comparisons inside both buffers.
Verdict classify(const Bytes& original, const PatchPackage& package, const Bytes& after) {
  Verdict v;
  const std::vector<ExpectedRewrite> rewrites = expectedRewrites(original, package);
  v.expected = rewrites.size();
  const size_t length = original.size();
  const Bytes payload = payloadOf(package);
  const auto damaged = [&v](std::string why) {
    v.state = ArchiveState::Damaged;
    v.problem = std::move(why);
    return v;
  };
  if (after.size() < length) return damaged("shorter than before");
  if (after.size() > length + payload.size()) return damaged("longer than before plus the payload");
  const size_t tail = after.size() - length;
  if (!std::equal(after.begin() + static_cast<std::ptrdiff_t>(length), after.end(),
                  payload.begin()))
    return damaged("the appended bytes are not the payload's");

  // The matched records' fields: a prefix rewritten, the rest as they were. No record
  // may be rewritten before the whole payload is there.
  const bool payloadWhole = tail == payload.size();
  // k counts the rewritten records from the front. With an unfinished payload it stays 0, so the
  // next loop demands the old field of every record. With new, old, new it stops at 1, and the
  // third record then fails as Damaged, because rewriting goes in index order.
  size_t k = 0;
  while (payloadWhole && k < rewrites.size() &&
         std::equal(rewrites[k].after.begin(), rewrites[k].after.end(),
                    after.begin() + static_cast<std::ptrdiff_t>(fieldAt(rewrites[k].record))))
    ++k;
  for (size_t i = k; i < rewrites.size(); ++i) {
    if (!std::equal(rewrites[i].before.begin(), rewrites[i].before.end(),
                    after.begin() + static_cast<std::ptrdiff_t>(fieldAt(rewrites[i].record))))
      return damaged("record " + std::to_string(rewrites[i].record) +
                     (payloadWhole ? " holds neither its old nor its new field"
                                   : " was rewritten before the payload was whole"));
  }
  // Every other byte of the archive as it was.
  size_t from = 0;
  // Compares the gaps between the matched fields. This relies on the rewrites being in ascending
  // record order, as from only moves forward.
  for (const ExpectedRewrite& r : rewrites) {
    if (!sameRange(after, original, from, fieldAt(r.record)))
      return damaged("a byte outside the rewritten fields changed before record " +
                     std::to_string(r.record));
    from = fieldAt(r.record) + kRecordFieldSize;
  }
  if (!sameRange(after, original, from, length))
    return damaged("a byte outside the rewritten fields changed");

  // Each rewritten record points inside the file, at the payload's bytes (an offset the
  // patch itself puts outside its payload is taken as written).
  for (size_t i = 0; i < k; ++i) {
    const auto offset = static_cast<uint32_t>(loadInt32(rewrites[i].after.data()));
    const int64_t inPayload = rewrites[i].payloadOffset;
    if (inPayload < 0 || static_cast<size_t>(inPayload) > payload.size()) continue;
    // The tail is the payload, so the member's bytes are there when the offset is
    // right; its first bytes are compared as well, as a reader of the record would see.
    const size_t rest = payload.size() - static_cast<size_t>(inPayload);
    const size_t look = std::min<size_t>(rest, 4096);
    // With a length of 1000, a payload of 200 and a payload offset of 16, the record must say 1016
    // and 184 bytes must follow. The test against after.size() comes before the subtraction, which
    // would wrap for an offset past the end.
    if (offset != static_cast<uint32_t>(length + static_cast<size_t>(inPayload)) ||
        offset > after.size() || after.size() - offset < rest ||
        !std::equal(payload.begin() + inPayload,
                    payload.begin() + inPayload + static_cast<std::ptrdiff_t>(look),
                    after.begin() + static_cast<std::ptrdiff_t>(offset)))
      return damaged("record " + std::to_string(rewrites[i].record) + " points away from its data");
  }
  v.rewritten = k;
  // An empty payload is whole from the start, so with no record rewritten yet it must be told
  // apart as Original. With no record to rewrite, k equals the list's size at 0 and a whole
  // payload counts as Patched.
  if (!payloadWhole) {
    v.state = tail == 0 ? ArchiveState::Original : ArchiveState::PayloadPartial;
  } else if (k == rewrites.size()) {
    v.state = ArchiveState::Patched;
  } else if (k == 0) {
    v.state = payload.empty() ? ArchiveState::Original : ArchiveState::PayloadOnly;
  } else {
    v.state = ArchiveState::Rewriting;
  }
  return v;
}

std::string checkOutcome(const Bytes& original, const PatchPackage& package,
                         const std::optional<InstallResult>& result, const Bytes& after,
                         bool cutBackFailed) {
  if (!result) return after == original ? "" : "the patch was not read, yet the archive changed";
  const Verdict v = classify(original, package, after);
  const std::string seen = std::string(stateName(v.state)) + (v.problem.empty() ? "" : ": ") +
                           v.problem + ", " + std::to_string(v.rewritten) + " of " +
                           std::to_string(v.expected) + " records rewritten";
  // A failed write may leave a tail the plain classification does not know: the journal.
  const bool mayLeaveJournal = result->status == InstallStatus::RecordWriteFailed ||
                               result->status == InstallStatus::PayloadWriteFailed ||
                               result->status == InstallStatus::ArchiveUnreadable ||
                               result->status == InstallStatus::PatchHoldsJournalMark;
  if (v.state == ArchiveState::Damaged && !mayLeaveJournal) return seen;
  if (result->expectedCount != static_cast<int32_t>(package.entries.size()))
    return "expectedCount is not N";
  if (result->installedCount < 0 || result->installedCount > result->expectedCount)
    return "installedCount out of range";
  const auto installed = static_cast<size_t>(result->installedCount);
  switch (result->status) {
    case InstallStatus::Completed:
      if (!result->archiveOpened) return "completed without opening the archive";
      // An empty manifest installs nothing, so it writes nothing: an appended payload would
      // stay in the archive for good with no record pointing at it.
      if (package.entries.empty())
        return after == original ? ""
                                 : "an empty manifest was installed, yet the archive is " + seen;
      if (v.state != ArchiveState::Patched) return "reported complete, but the archive is " + seen;
      if (installed != v.expected) return "reported complete with a wrong count; " + seen;
      return "";
    case InstallStatus::ArchiveNotOpened:
      if (result->archiveOpened) return "ArchiveNotOpened with archiveOpened set";
      [[fallthrough]];
    case InstallStatus::ArchiveTooLarge:
    case InstallStatus::NotEnoughSpace:
    case InstallStatus::JournalDamaged:
    case InstallStatus::AnotherInstall:
    case InstallStatus::LockFailed:
      if (installed != 0) return "a refused install counts records";
      return after == original ? "" : "refused, yet the archive is " + seen;
    // A read of the archive fails before anything is written, or while the journal is
    // written after the payload: then cut back like a failed append.
    case InstallStatus::ArchiveUnreadable:
    case InstallStatus::PayloadWriteFailed:
    case InstallStatus::PatchShrank:
    case InstallStatus::PatchReadFailed:
    case InstallStatus::PatchHoldsJournalMark:
      if (installed != 0) return "a failed append counts records";
      if (after == original) return "";
      // Left with a tail (payload, journal, whole or not) but no byte before it changed.
      if (cutBackFailed && after.size() >= original.size() &&
          sameRange(after, original, 0, original.size()))
        return "";
      return "the append failed, yet the archive is " + seen;
    case InstallStatus::RecordWriteFailed: {
      // Stopped at a record, or could not cut the journal off: the records before it are
      // rewritten, and completing the install gives the fully patched archive.
      const auto rewrites = expectedRewrites(original, package);
      if (installed > rewrites.size()) return "more records reported than the install has";
      for (size_t i = 0; i < installed; ++i)
        if (!std::equal(rewrites[i].after.begin(), rewrites[i].after.end(),
                        after.begin() + static_cast<std::ptrdiff_t>(fieldAt(rewrites[i].record))))
          return "record " + std::to_string(rewrites[i].record) +
                 " was reported rewritten but is not";
      if (recovered(after) != fullyPatched(original, package))
        return "a record write failed, and completing the install does not give the patched "
               "archive";
      return "";
    }
    case InstallStatus::InterruptedNotCompleted:
      return "an interrupted install was reported on an archive that had none";
    case InstallStatus::NothingMatched:
      if (installed != 0 || v.expected != 0) return "nothing matched, yet records were to be";
      return after == original ? "" : "nothing matched, yet the archive is " + seen;
    case InstallStatus::AlreadyInstalled:
      if (!holdsPatch(original, package)) return "reported installed already, but it is not";
      return after == original ? "" : "installed already, yet the archive is " + seen;
    case InstallStatus::BackupUnreadable:
    case InstallStatus::BackupDamaged:
    case InstallStatus::BackupOfAnotherArchive:
    case InstallStatus::ArchiveChangedSinceBackup:
    case InstallStatus::ArchiveShorterThanBackup:
      return "an install reported a restore's refusal";
    case InstallStatus::ArchiveIncomplete:
      return "an install reported a backup's refusal";
    case InstallStatus::Restored:
      return "an install reported a restore's success";
    case InstallStatus::ArchiveRead:
      return "an install reported a backup's read";
  }
  return "unknown status";
}

// Unlike classify, accepts old and new fields in any mix and order, and fields torn at a sector
// border. torn must not be null; it is added to and never reset, so a caller can sum over many
// cuts. sectorSize must be above zero.
std::string checkAfterPowerCut(const Bytes& original, const PatchPackage& package,
                               const Bytes& after, int64_t sectorSize, int64_t* torn) {
  const auto rewrites = expectedRewrites(original, package);
  const size_t length = original.size();
  if (after.size() < length) return "shorter than before";
  bool anyNew = false;
  for (const ExpectedRewrite& r : rewrites) {
    const size_t at = fieldAt(r.record);
    const Bytes field(after.begin() + static_cast<std::ptrdiff_t>(at),
                      after.begin() + static_cast<std::ptrdiff_t>(at + kRecordFieldSize));
    if (field == r.before) continue;
    // Set for torn fields too: a single new byte in a field is enough to require the whole
    // payload.
    anyNew = true;
    if (field == r.after) continue;
    // Each sector's share of the field is old or new as a whole.
    const auto first = static_cast<int64_t>(at);
    // With sectors of 512 bytes, a field at 508 has its offset in sector 0 and its values in
    // sector 1, so a new offset beside old values is allowed, but a mix within either part is not.
    for (int64_t sector = first / sectorSize; sector <= (first + kRecordFieldSize - 1) / sectorSize;
         ++sector) {
      bool allOld = true;
      bool allNew = true;
      for (size_t j = 0; j < field.size(); ++j) {
        if ((first + static_cast<int64_t>(j)) / sectorSize != sector) continue;
        // A byte that is the same in the old and the new field leaves both flags as they are, so
        // it never makes a sector look torn.
        allOld = allOld && field[j] == r.before[j];
        allNew = allNew && field[j] == r.after[j];
      }
      if (!allOld && !allNew)
        return "record " + std::to_string(r.record) + " torn inside one sector";
    }
    ++*torn;
  }
  // Puts the old fields back into a copy, so that one comparison covers all bytes outside them.
  Bytes masked(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(length));
  for (const ExpectedRewrite& r : rewrites)
    std::copy(r.before.begin(), r.before.end(),
              masked.begin() + static_cast<std::ptrdiff_t>(fieldAt(r.record)));
  if (masked != original) return "a byte outside the matched fields changed";
  const Bytes payload = payloadOf(package);
  // While every field is old the tail may be anything, since no record leads to it.
  if (anyNew && (after.size() != length + payload.size() ||
                 !std::equal(payload.begin(), payload.end(),
                             after.begin() + static_cast<std::ptrdiff_t>(length))))
    return "a record points at payload bytes that were never flushed";
  return "";
}

const char* wholeName(Whole whole) {
  switch (whole) {
    case Whole::Original:
      return "original";
    case Whole::Patched:
      return "fully patched";
    case Whole::Mixed:
      return "MIXED";
  }
  return "?";
}

// Patched is tried first, so a patch that changes nothing gives Patched for the untouched archive.
// Original allows extra bytes at the end, as long as everything before them is unchanged.
WholeVerdict allOrNothing(const Bytes& original, const PatchPackage& package, const Bytes& after) {
  WholeVerdict v;
  if (after == fullyPatched(original, package)) {
    v.state = Whole::Patched;
    return v;
  }
  if (after.size() >= original.size() && sameRange(after, original, 0, original.size())) {
    v.state = Whole::Original;
    return v;
  }
  if (after.size() < original.size()) {
    v.problem = "shorter than the original";
    return v;
  }
  // Needs no bound: the archive is at least as long as the original here and differs from it
  // within that length.
  size_t first = 0;
  while (after[first] == original[first]) ++first;
  const auto rewrites = expectedRewrites(original, package);
  size_t rewritten = 0;
  for (const ExpectedRewrite& r : rewrites)
    if (std::equal(r.after.begin(), r.after.end(),
                   after.begin() + static_cast<std::ptrdiff_t>(fieldAt(r.record))))
      ++rewritten;
  v.problem = "the first changed byte is at " + std::to_string(first) + "; " +
              std::to_string(rewritten) + " of " + std::to_string(rewrites.size()) +
              " records hold their new field";
  return v;
}

// Runs the installer's own recovery on a copy in memory, so the caller's bytes stay as they are.
// The status is dropped because callers judge the resulting bytes.
Bytes recovered(const Bytes& archive) {
  MemoryFileSystem memory;
  const std::string path = "/recovering/Data.qpk";
  memory.put(path, archive);
  {
    // The inner block ends the handle's life before the bytes are read back.
    FileHandle handle(memory.open(path, OpenMode::ReadWrite));
    static_cast<void>(completeInterruptedInstall(handle));
  }
  return *memory.get(path);
}

std::vector<IndexRecord> decodeIndex(const Bytes& archive) {
  std::vector<IndexRecord> out;
  const int64_t count = recordCountInside(archive);
  for (int64_t k = 0; k < count; ++k) {
    const uint8_t* field = archive.data() + fieldAt(k);
    // The offset is read as unsigned, matching the way expectedRewrites stores it, so offsets from
    // 2 GiB up do not come out negative.
    out.push_back({nameAt(archive, k), static_cast<uint32_t>(loadInt32(field)),
                   loadInt32(field + 4), loadInt32(field + 8)});
  }
  return out;
}

// Counts the fields that a power cut could tear, from the index layout alone. The - 1 makes at +
// kRecordFieldSize - 1 the field's last byte, so a field ending exactly at a sector border is not
// counted.
int64_t fieldsStraddling(int64_t recordCount, int64_t sectorSize) {
  int64_t n = 0;
  for (int64_t k = 0; k < recordCount; ++k) {
    const int64_t at = static_cast<int64_t>(fieldAt(k));
    if (at / sectorSize != (at + kRecordFieldSize - 1) / sectorSize) ++n;
  }
  return n;
}

}  // namespace vardelm::test
