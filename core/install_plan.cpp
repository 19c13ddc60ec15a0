#include "core/install_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/keyed_hash.h"

namespace vardelm {

namespace {

constexpr int64_t kMaxAddressable = int64_t{1} << 32;

// A fast unkeyed hash for the filter in front of the name table.
uint64_t quickHash(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ULL * (s.size() + 1);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 29);
}

}  // namespace

InstallPlan planInstall(FileHandle& archive, const std::vector<PatchEntry>& entries) {
  InstallPlan plan;
  plan.archiveLength = archive.length();
  archive.seekTo(kEntryCountOffset);
  plan.entryCount = archive.readInt32();
  if (archive.readFailed()) {
    plan.readFailed = true;
    return plan;
  }
  const size_t wanted = entries.size();
  if (wanted == 0 || plan.archiveLength < 0) return plan;

  // The first entry of each name wins, as a scan of the manifest in order would find.
  std::unordered_map<std::string_view, int32_t, KeyedHash> firstEntry;
  firstEntry.reserve(wanted);
  for (size_t j = 0; j < wanted; ++j) firstEntry.emplace(entries[j].name, static_cast<int32_t>(j));

  // Most records are not in the patch: a bitmap of a cheap hash turns nearly all of
  // them away before the keyed hash and the table. Names made to collide in it only
  // bring back the table's own cost.
  size_t filterBits = 4096;
  while (filterBits < wanted * 16 && filterBits < (size_t{1} << 24)) filterBits *= 2;
  std::vector<uint64_t> filter(filterBits / 64);
  for (const PatchEntry& e : entries) {
    const size_t bit = quickHash(e.name) & (filterBits - 1);
    filter[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  RecordScan scan(archive, plan.entryCount, plan.archiveLength);
  while (const uint8_t* record = scan.next()) {
    const std::string_view name = recordName(record);
    const size_t bit = quickHash(name) & (filterBits - 1);
    if ((filter[bit / 64] >> (bit % 64) & 1) == 0) continue;
    const auto found = firstEntry.find(name);
    if (found == firstEntry.end()) continue;
    RecordRewrite rewrite{scan.index(), found->second, {}};
    std::memcpy(rewrite.currentField.data(), record + kNameSize, kRecordFieldSize);
    plan.rewrites.push_back(rewrite);
    if (plan.rewrites.size() == wanted) {
      plan.scanStopped = true;
      break;
    }
  }
  plan.readFailed = scan.failed();
  return plan;
}

namespace {

// The bytes the journal of these writes takes after the payload (install_journal.h):
// padding to a block boundary, each touched block with its offset and length, the
// trailer. None without writes.
int64_t journalSpace(int64_t length, int64_t payloadLength, const std::vector<FieldWrite>& writes) {
  if (writes.empty()) return 0;
  std::set<int64_t> blocks;
  for (const FieldWrite& w : writes) {
    blocks.insert(w.offset / kJournalBlockSize);
    blocks.insert((w.offset + kRecordFieldSize - 1) / kJournalBlockSize);
  }
  const int64_t end = length + payloadLength;
  if (end > 0) blocks.insert((end - 1) / kJournalBlockSize);
  const int64_t padding = (kJournalBlockSize - end % kJournalBlockSize) % kJournalBlockSize;
  return padding + static_cast<int64_t>(blocks.size()) * (kJournalBlockSize + 8 + 4) +
         kJournalTrailerSize;
}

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
    FieldWrite w;
    w.offset = recordOffset(rewrite.record) + kNameSize;
    // Stored as its low 32 bits: the admission has made sure it fits.
    storeInt32(w.bytes.data(), static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(
                                   dataOffsetOf(plan.archiveLength, entry)))));
    storeInt32(w.bytes.data() + 4, entry.valueA);
    storeInt32(w.bytes.data() + 8, entry.valueB);
    writes.push_back(w);
  }
  return writes;
}

// Which side of an AppendedView a failed read met.
struct AppendedReads {
  bool archiveFailed = false;
  SpanRead payload = SpanRead::Whole;
};

// The archive's first `length` bytes followed by the payload: the file as the append
// will leave it, read without writing it.
class AppendedView final : public File {
 public:
  AppendedView(FileHandle& archive, int64_t length, const FileSpan& payload, AppendedReads& reads)
      : archive_(archive), length_(length), payload_(payload), reads_(reads) {}

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    auto* out = static_cast<uint8_t*>(buf);
    const int64_t end = length_ + payload_.size();
    int64_t at = offset;
    const int64_t stop = std::min<int64_t>(end, offset + static_cast<int64_t>(n));
    if (at < 0) return false;
    if (at < length_ && at < stop) {
      archive_.seekTo(at);
      const Bytes bytes =
          archive_.readBytes(static_cast<int32_t>(std::min<int64_t>(stop, length_) - at));
      if (archive_.readFailed()) {
        reads_.archiveFailed = true;
        return false;
      }
      std::memcpy(out, bytes.data(), bytes.size());
      at += static_cast<int64_t>(bytes.size());
      if (at < std::min<int64_t>(stop, length_)) {  // the archive is shorter than it said
        *got = static_cast<size_t>(at - offset);
        return true;
      }
    }
    if (at < stop) {
      reads_.payload =
          payload_.read(at - length_, out + (at - offset), static_cast<size_t>(stop - at));
      if (reads_.payload != SpanRead::Whole) return false;
      at = stop;
    }
    *got = static_cast<size_t>(std::max<int64_t>(at - offset, 0));
    return true;
  }
  bool write(int64_t, const void*, size_t) override { return false; }
  bool size(int64_t* out) override {
    *out = length_ + payload_.size();
    return true;
  }
  bool flush() override { return false; }
  bool truncate(int64_t) override { return false; }

 private:
  FileHandle& archive_;
  int64_t length_;
  const FileSpan& payload_;
  AppendedReads& reads_;
};

// Whether the payload, appended at length, would end the archive in what reads as a
// valid journal: kept, it would have the next install or repair write whatever blocks
// the patch's author named. A failed read refuses too, as the side it met.
InstallStatus payloadAdmission(FileHandle& archive, int64_t length, const FileSpan& payload) {
  AppendedReads reads;
  FileHandle appended(std::make_unique<AppendedView>(archive, length, payload, reads));
  switch (findJournal(appended).state) {
    case JournalState::None:
      return InstallStatus::Completed;
    case JournalState::Pending:
      return InstallStatus::PatchEndsInJournal;
    case JournalState::ReadFailed:
      break;
  }
  switch (reads.payload) {
    case SpanRead::Short:
      return InstallStatus::PatchShrank;
    case SpanRead::Failed:
      return InstallStatus::PatchReadFailed;
    case SpanRead::Whole:
      break;
  }
  return InstallStatus::ArchiveUnreadable;
}

// Whether the archive holds this patch already (AlreadyInstalled; Completed when not): a
// payload, every planned record holding B + its entry's offset (mod 2^32, as the install
// stores it) and the entry's two values for one B, and the archive's bytes from B to
// B + M equal to the payload, compared in chunks as the copy reads them, only once the
// fields match. A failed read is the side's it met.
InstallStatus heldAlready(FileHandle& archive, const InstallPlan& plan,
                          const PatchPackage& package) {
  const int64_t payloadLength = package.payload.size();
  if (payloadLength == 0 || plan.rewrites.empty()) return InstallStatus::Completed;
  const auto baseOf = [&](const RecordRewrite& rewrite) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    return static_cast<uint32_t>(loadInt32(rewrite.currentField.data())) -
           static_cast<uint32_t>(entry.payloadOffset);
  };
  const uint32_t base = baseOf(plan.rewrites.front());
  for (const RecordRewrite& rewrite : plan.rewrites) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    if (baseOf(rewrite) != base || loadInt32(rewrite.currentField.data() + 4) != entry.valueA ||
        loadInt32(rewrite.currentField.data() + 8) != entry.valueB)
      return InstallStatus::Completed;
  }
  if (static_cast<int64_t>(base) + payloadLength > plan.archiveLength)
    return InstallStatus::Completed;
  // Half a chunk each: the two together hold no more than the copy's one.
  constexpr int64_t kPiece = static_cast<int64_t>(kSpanChunk / 2);
  Bytes mine;
  for (int64_t at = 0; at < payloadLength; at += kPiece) {
    const int64_t n = std::min(kPiece, payloadLength - at);
    archive.seekTo(static_cast<int64_t>(base) + at);
    const Bytes held = archive.readBytes(static_cast<int32_t>(n));
    if (archive.readFailed()) return InstallStatus::ArchiveUnreadable;
    if (static_cast<int64_t>(held.size()) != n) return InstallStatus::Completed;
    mine.resize(static_cast<size_t>(n));
    switch (package.payload.read(at, mine.data(), mine.size())) {
      case SpanRead::Whole:
        break;
      case SpanRead::Short:
        return InstallStatus::PatchShrank;
      case SpanRead::Failed:
        return InstallStatus::PatchReadFailed;
    }
    if (held != mine) return InstallStatus::Completed;
  }
  return InstallStatus::AlreadyInstalled;
}

}  // namespace

Admission admitInstall(FileHandle& archive, const InstallStart& state, const PatchPackage& package,
                       const PlatformPath& directory, FileSystem& fs) {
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
  if (!state.opened) {
    r.failure = state.openFailure;
    return writeNothing(InstallStatus::ArchiveNotOpened);
  }
  r.archiveOpened = true;
  switch (state.lock) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      return writeNothing(InstallStatus::AnotherInstall);
    case LockResult::Failed:
      return writeNothing(InstallStatus::LockFailed);
  }
  switch (state.recovery) {
    case Recovery::NothingPending:
      break;
    case Recovery::Completed:
      r.completedInterrupted = true;
      break;
    case Recovery::ReadFailed:
      r.failure = archive.failure();
      return writeNothing(InstallStatus::ArchiveUnreadable);
    case Recovery::WriteFailed:
      r.failure = archive.failure();
      return writeNothing(InstallStatus::InterruptedNotCompleted);
  }

  a.plan = planInstall(archive, package.entries);
  const InstallPlan& plan = a.plan;
  if (plan.readFailed) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }
  // A length that cannot be had is no archive to append to (nor one the scan matched).
  if (plan.archiveLength < 0) return writeNothing(InstallStatus::ArchiveTooLarge);
  // An install that installs nothing writes nothing: an appended payload stays in the
  // archive for good, and no record would point at it.
  if (package.entries.empty()) return writeNothing(InstallStatus::Completed);
  if (plan.rewrites.empty()) return writeNothing(InstallStatus::NothingMatched);
  const InstallStatus held = heldAlready(archive, plan, package);
  if (held == InstallStatus::AlreadyInstalled)
    r.installedCount = static_cast<int32_t>(plan.rewrites.size());
  if (held == InstallStatus::ArchiveUnreadable) r.failure = archive.failure();
  if (held != InstallStatus::Completed) return writeNothing(held);
  const int64_t length = plan.archiveLength;
  const int64_t payloadLength = package.payload.size();
  // Data offsets are 32-bit: the appended payload must lie wholly below 4 GiB, and no
  // record may be pointed at 2^32 or beyond, which the field would store as an offset
  // into the archive's header.
  if (length < 0 || length + payloadLength > kMaxAddressable)
    return writeNothing(InstallStatus::ArchiveTooLarge);
  for (const RecordRewrite& rewrite : plan.rewrites)
    if (dataOffsetOf(length, package.entries[static_cast<size_t>(rewrite.entry)]) >=
        kMaxAddressable)
      return writeNothing(InstallStatus::ArchiveTooLarge);

  a.writes = fieldWrites(plan, package);
  a.journalLength = journalSpace(length, payloadLength, a.writes);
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

  const InstallStatus payload = payloadAdmission(archive, length, package.payload);
  if (payload != InstallStatus::Completed) {
    if (payload == InstallStatus::ArchiveUnreadable) r.failure = archive.failure();
    return writeNothing(payload);
  }

  a.verdict = AdmissionVerdict::Write;
  r.status = InstallStatus::Completed;
  r.installedCount = static_cast<int32_t>(plan.rewrites.size());
  return a;
}

DryRun dryRunInstall(const PlatformPath& installDirectory, const PatchPackage& package,
                     FileSystem& fs) {
  InstallStart state;
  const ArchiveAccess access = archiveAccess(installDirectory, fs, &state.openFailure);
  FileHandle archive;
  if (access == ArchiveAccess::Installable) {
    archive = openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs);
    if (archive.isNull()) state.openFailure = archive.failure();
  }
  state.opened = !archive.isNull();
  const ArchiveActivity activity = lookAtArchive(archive);
  // The install's patience covers a look at the lock; one that cannot be looked at is
  // taken as the install would most likely find it: free.
  state.lock = activity.lock == LockProbe::Held ? LockResult::HeldElsewhere : LockResult::Taken;
  FileHandle completed;
  FileHandle* seen = &archive;
  if (activity.journal == JournalState::ReadFailed) {
    state.recovery = Recovery::ReadFailed;
  } else if (activity.journal == JournalState::Pending) {
    const JournalLook look = findJournal(archive);
    completed = FileHandle(completedView(archive));
    if (look.state != JournalState::Pending || completed.isNull()) {
      state.recovery = Recovery::ReadFailed;
    } else {
      state.recovery = Recovery::Completed;
      state.freedByRecovery = look.pending.journalLength;
      seen = &completed;
    }
  }
  Admission admission = admitInstall(*seen, state, package, installDirectory, fs);
  return {access, activity, std::move(admission)};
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
  // Names seen so far, in one pass: a patch of many unused entries stays linear.
  std::unordered_set<std::string_view, KeyedHash> seen;
  seen.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    const bool earlier = !seen.insert(entries[j].name).second;
    if (uses[j] == EntryUse::Used) continue;
    uses[j] = earlier            ? EntryUse::SameNameEarlier
              : plan.scanStopped ? EntryUse::ScanStopped
                                 : EntryUse::NoRecord;
  }
  return uses;
}

}  // namespace vardelm
