#include "core/install/install_admission.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/platform/file_span.h"

namespace vardelm {

namespace {

constexpr int64_t kMaxAddressable = int64_t{1} << 32;

// The data offset the install stores for an entry, before it is cut to 32 bits.
int64_t dataOffsetOf(int64_t length, const PatchEntry& entry) {
  return length + entry.payloadOffset;
}

// The planned records' new fields, in index order.
std::vector<FieldWrite> fieldWrites(const InstallPlan& plan, const PatchPackage& package) {
  std::vector<FieldWrite> writes;
  writes.reserve(plan.rewrites.size());
  for (const RecordRewrite& rewrite : plan.rewrites) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    writes.push_back(
        {recordOffset(rewrite.record) + kNameSize, newField(plan.archiveLength, entry)});
  }
  return writes;
}

// Whether the payload, appended at length, would put the journal's mark in the archive
// (across the archive's last bytes too), searched as the copy searches it: the copy
// refuses such a payload, and the dry run foresees that. A failed read refuses too, as
// the side it met.
Refusal scanPayload(const FileSpan& payload, RefusedScan& scan) {
  switch (readChunks(payload,
                     [&scan](const uint8_t* bytes, size_t n) { return scan.pass(bytes, n); })) {
    case ChunkRead::Whole:
      return std::nullopt;
    case ChunkRead::Stopped:
      return InstallStatus::PatchHoldsJournalMark;
    case ChunkRead::Short:
      return InstallStatus::PatchShrank;
    case ChunkRead::Failed:
    case ChunkRead::NoBuffer:
      break;
  }
  return InstallStatus::PatchReadFailed;
}

Refusal payloadAdmission(FileHandle& archive, int64_t length, const FileSpan& payload,
                         const std::vector<FieldWrite>& writes) {
  if (payload.empty()) return std::nullopt;
  const std::optional<RefusedBytes> mark = journalMarkAt(archive, length, writes);
  if (!mark) return InstallStatus::ArchiveUnreadable;
  RefusedScan scan(*mark);
  return scanPayload(payload, scan);
}

// Whether the archive holds this patch already (AlreadyInstalled; none when not): a
// payload, every planned record holding B + its entry's offset (mod 2^32, as the install
// stores it) and the entry's two values for one B, and the archive's bytes from B to
// B + M equal to the payload, compared in chunks as the copy reads them, only once the
// fields match. A failed read is the side's it met.
Refusal heldAlready(FileHandle& archive, const InstallPlan& plan, const PatchPackage& package) {
  const int64_t payloadLength = package.payload.size();
  if (payloadLength == 0 || plan.rewrites.empty()) return std::nullopt;
  const auto baseOf = [&](const RecordRewrite& rewrite) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    return decodeRecordField(rewrite.currentField.data()).dataOffset -
           static_cast<uint32_t>(entry.payloadOffset);
  };
  const uint32_t base = baseOf(plan.rewrites.front());
  for (const RecordRewrite& rewrite : plan.rewrites) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    const RecordField field = decodeRecordField(rewrite.currentField.data());
    if (baseOf(rewrite) != base || field.valueA != entry.valueA || field.valueB != entry.valueB)
      return std::nullopt;
  }
  if (static_cast<int64_t>(base) + payloadLength > plan.archiveLength) return std::nullopt;
  // Half a chunk each: the two together hold no more than the copy's one.
  constexpr int64_t kPiece = static_cast<int64_t>(kSpanChunk / 2);
  Bytes mine;
  for (int64_t at = 0; at < payloadLength; at += kPiece) {
    const int64_t n = std::min(kPiece, payloadLength - at);
    archive.seekTo(static_cast<int64_t>(base) + at);
    const Bytes held = archive.readBytes(static_cast<int32_t>(n));
    if (archive.readFailed()) return InstallStatus::ArchiveUnreadable;
    if (static_cast<int64_t>(held.size()) != n) return std::nullopt;
    mine.resize(static_cast<size_t>(n));
    switch (package.payload.read(at, mine.data(), mine.size())) {
      case SpanRead::Whole:
        break;
      case SpanRead::Short:
        return InstallStatus::PatchShrank;
      case SpanRead::Failed:
        return InstallStatus::PatchReadFailed;
    }
    if (held != mine) return std::nullopt;
  }
  return InstallStatus::AlreadyInstalled;
}

}  // namespace

bool journalLeft(FileHandle& archive) {
  const JournalState state = findJournal(archive).state;
  return state == JournalState::Pending || state == JournalState::ReadFailed;
}

InstallStart startInstall(FileHandle& archive, InstallLock& lock) {
  InstallStart state;
  state.opened = !archive.isNull();
  state.openFailure = archive.failure();
  if (state.opened) state.lock = lock.acquire();
  // A restore holds the byte after the lock's, taken first and let go last.
  if (state.lock == LockResult::HeldElsewhere)
    state.restoreRunning = probeRestoreLock(archive) == LockProbe::Held;
  if (state.opened && state.lock == LockResult::Taken)
    state.recovery = completeInterruptedInstall(archive, &state.interruptedRestore);
  return state;
}

Refusal startStatus(const InstallStart& state, FileHandle& archive, InstallResult& result) {
  if (!state.opened) {
    result.failure = state.openFailure;
    return InstallStatus::ArchiveNotOpened;
  }
  result.archiveOpened = true;
  switch (state.lock) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      result.restoreRunning = state.restoreRunning;
      return InstallStatus::AnotherInstall;
    case LockResult::Failed:
      result.failure = archive.failure();
      return InstallStatus::LockFailed;
  }
  result.interruptedRestore = state.interruptedRestore;
  switch (state.recovery) {
    case Recovery::NothingPending:
      break;
    case Recovery::Completed:
      result.completedInterrupted = true;
      break;
    case Recovery::Damaged:
      return InstallStatus::JournalDamaged;
    case Recovery::ReadFailed:
      result.failure = archive.failure();
      return InstallStatus::ArchiveUnreadable;
    case Recovery::WriteFailed:
      result.failure = archive.failure();
      // A completion whose last cut or flush failed may have left none to complete.
      result.journalRemains = journalLeft(archive);
      return InstallStatus::InterruptedNotCompleted;
  }
  return std::nullopt;
}

Admission admitInstall(FileHandle& archive, const InstallStart& state, const PatchPackage& package,
                       const PlatformPath& directory, FileSystem& fs, MarkSearch search) {
  const auto expected = static_cast<int32_t>(package.entries.size());
  Admission a{AdmissionVerdict::WriteNothing,
              InstallResult(InstallStatus::ArchiveNotOpened, expected),
              InstallPlan{},
              {},
              0};
  InstallResult& r = a.result;
  const auto writeNothing = [&a](InstallStatus status) {
    a.result.status = status;
    a.plan.rewrites.clear();
    a.writes.clear();
    return a;
  };
  if (const Refusal start = startStatus(state, archive, r)) return writeNothing(*start);

  a.plan = planInstall(archive, package.entries);
  const InstallPlan& plan = a.plan;
  if (plan.readFailed) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }
  // A length that cannot be had is an archive that does not read, not one too large.
  if (plan.archiveLength < 0) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }
  // An install that installs nothing writes nothing: an appended payload stays in the
  // archive for good, and no record would point at it.
  if (package.entries.empty()) return writeNothing(InstallStatus::Completed);
  if (plan.rewrites.empty()) return writeNothing(InstallStatus::NothingMatched);
  const Refusal held = heldAlready(archive, plan, package);
  if (held == InstallStatus::AlreadyInstalled)
    r.installedCount = static_cast<int32_t>(plan.rewrites.size());
  if (held == InstallStatus::ArchiveUnreadable) r.failure = archive.failure();
  if (held) return writeNothing(*held);
  const int64_t length = plan.archiveLength;
  const int64_t payloadLength = package.payload.size();
  // Data offsets are 32-bit: the appended payload must lie wholly below 4 GiB, and no
  // record may be pointed at 2^32 or beyond, which the field would store as an offset
  // into the archive's header.
  if (length + payloadLength > kMaxAddressable) return writeNothing(InstallStatus::ArchiveTooLarge);
  for (const RecordRewrite& rewrite : plan.rewrites)
    if (dataOffsetOf(length, package.entries[static_cast<size_t>(rewrite.entry)]) >=
        kMaxAddressable)
      return writeNothing(InstallStatus::ArchiveTooLarge);

  a.writes = fieldWrites(plan, package);
  a.journalLength = journalLength(length, payloadLength, a.writes);
  // A disk that is plainly too full is found before anything is written: the payload and
  // the journal after it, one figure. It can be stale or unknown, so the append and the
  // journal still handle a full disk.
  r.bytesNeeded = payloadLength + a.journalLength;
  int64_t available = 0;
  if (r.bytesNeeded > 0 && fs.freeBytes(directory, &available)) {
    r.bytesAvailable = available > INT64_MAX - state.freedByRecovery
                           ? INT64_MAX
                           : available + state.freedByRecovery;
    if (r.bytesAvailable < r.bytesNeeded) return writeNothing(InstallStatus::NotEnoughSpace);
  }

  // A new field that spells the mark with its record's bytes, found by the scan: the
  // journal keeps the blocks a field straddles apart, so its own scan would not see it.
  Refusal marked;
  if (plan.newFieldMakesMark) marked = InstallStatus::PatchHoldsJournalMark;
  // The payload is judged in the copy, in the very bytes it writes; the dry run reads it
  // here to foresee that.
  if (!marked && search == MarkSearch::InAdmission)
    marked = payloadAdmission(archive, length, package.payload, a.writes);
  if (marked) {
    if (marked == InstallStatus::ArchiveUnreadable) r.failure = archive.failure();
    return writeNothing(*marked);
  }

  a.verdict = AdmissionVerdict::Write;
  r.status = InstallStatus::Completed;
  r.installedCount = static_cast<int32_t>(plan.rewrites.size());
  return a;
}

Refusal payloadMarkAdmission(const PatchPackage& package) {
  // An empty manifest is installed by writing nothing: its payload is never copied.
  if (package.entries.empty()) return std::nullopt;
  RefusedScan scan(RefusedBytes{kJournalMark, {}});
  return scanPayload(package.payload, scan);
}

ForeseenStart::ForeseenStart(const PlatformPath& installDirectory, FileSystem& fs) {
  access = archiveAccess(installDirectory, fs, &state.openFailure);
  if (access == ArchiveAccess::Installable) {
    archive = openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs);
    if (archive.isNull()) state.openFailure = archive.failure();
  }
  state.opened = !archive.isNull();
  activity = lookAtArchive(archive);
  state.lock = activity.lock == LockProbe::Held ? LockResult::HeldElsewhere : LockResult::Taken;
  if (state.lock == LockResult::HeldElsewhere)
    state.restoreRunning = probeRestoreLock(archive) == LockProbe::Held;
  if (activity.journal == JournalState::ReadFailed) {
    state.recovery = Recovery::ReadFailed;
  } else if (activity.journal == JournalState::Damaged) {
    state.recovery = Recovery::Damaged;
  } else if (activity.journal == JournalState::Pending) {
    const JournalLook look = findJournal(archive);
    completed = FileHandle(completedView(archive));
    if (look.state != JournalState::Pending || completed.isNull()) {
      completed = FileHandle();
      state.recovery = Recovery::ReadFailed;
    } else {
      state.recovery = Recovery::Completed;
      state.interruptedRestore = look.pending.restore;
      // A restore's completion cuts its payload off too.
      state.freedByRecovery =
          look.pending.journalLength + (look.pending.restore ? look.pending.payloadLength : 0);
    }
  }
}

DryRun dryRunInstall(const PlatformPath& installDirectory, const PatchPackage& package,
                     FileSystem& fs) {
  ForeseenStart start(installDirectory, fs);
  Admission admission = admitInstall(start.seen(), start.state, package, installDirectory, fs,
                                     MarkSearch::InAdmission);
  return {start.access, start.activity, std::move(admission)};
}

ArchiveAccess archiveAccess(const PlatformPath& installDirectory, FileSystem& fs,
                            FileFailure* failure) {
  const FileHandle install = openArchiveForInstall(installDirectory, fs);
  if (failure) *failure = install.failure();
  if (!install.isNull()) return ArchiveAccess::Installable;
  if (installDirectory.empty()) return ArchiveAccess::NotOpened;
  return openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs).isNull()
             ? ArchiveAccess::NotOpened
             : ArchiveAccess::ReadOnly;
}

std::vector<EntryUse> entryUses(const Admission& admission,
                                const std::vector<PatchEntry>& entries) {
  if (admission.verdict != AdmissionVerdict::Write) return {};
  const InstallPlan& plan = admission.plan;
  const size_t n = entries.size();
  std::vector<EntryUse> uses(n, EntryUse::NoRecord);
  for (const RecordRewrite& r : plan.rewrites) uses[static_cast<size_t>(r.entry)] = EntryUse::Used;
  // One table of first entries: a patch of many unused entries stays linear.
  const FirstEntries firstEntry(entries);
  for (size_t j = 0; j < n; ++j) {
    const bool earlier = firstEntry.find(entries[j].name) != static_cast<int32_t>(j);
    if (uses[j] == EntryUse::Used) continue;
    uses[j] = earlier            ? EntryUse::SameNameEarlier
              : plan.scanStopped ? EntryUse::ScanStopped
                                 : EntryUse::NoRecord;
  }
  return uses;
}

}  // namespace vardelm
