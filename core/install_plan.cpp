#include "core/install_plan.h"

#include <cstring>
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

InstallStatus admissionOf(const InstallPlan& plan, int64_t payloadSize) {
  if (plan.readFailed) return InstallStatus::ArchiveUnreadable;
  // Data offsets are 32-bit: the appended payload must lie wholly below 4 GiB.
  if (plan.archiveLength < 0 || plan.archiveLength + payloadSize > kMaxAddressable)
    return InstallStatus::ArchiveTooLarge;
  return InstallStatus::Completed;
}

DryRun dryRunInstall(FileHandle& archive, const PatchPackage& package) {
  DryRun run;
  run.plan = planInstall(archive, package.entries);
  InstallResult& r = run.result;
  r.archiveOpened = true;
  r.expectedCount = static_cast<int32_t>(package.entries.size());
  r.status = admissionOf(run.plan, static_cast<int64_t>(package.payload.size()));
  if (r.status == InstallStatus::Completed)
    r.installedCount = static_cast<int32_t>(run.plan.rewrites.size());
  else
    run.plan.rewrites.clear();
  if (r.status == InstallStatus::ArchiveUnreadable) r.failure = archive.failure();
  return run;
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

std::vector<EntryUse> entryUses(const DryRun& run, const std::vector<PatchEntry>& entries) {
  if (run.result.status != InstallStatus::Completed) return {};
  const size_t n = entries.size();
  std::vector<EntryUse> uses(n, EntryUse::NoRecord);
  for (const RecordRewrite& r : run.plan.rewrites)
    uses[static_cast<size_t>(r.entry)] = EntryUse::Used;
  // Names seen so far, in one pass: a patch of many unused entries stays linear.
  std::unordered_set<std::string_view, KeyedHash> seen;
  seen.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    const bool earlier = !seen.insert(entries[j].name).second;
    if (uses[j] == EntryUse::Used) continue;
    uses[j] = earlier                ? EntryUse::SameNameEarlier
              : run.plan.scanStopped ? EntryUse::ScanStopped
                                     : EntryUse::NoRecord;
  }
  return uses;
}

}  // namespace vardelm
