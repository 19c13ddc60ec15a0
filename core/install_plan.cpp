#include "core/archive_index.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/file_ops.h"
#include "core/keyed_hash.h"

namespace vardelm {

namespace {

// The part of a record the installer reads: the name and the 12-byte field.
constexpr int64_t kRecordHead = kNameSize + kRecordFieldSize;
// Records read per call: one sequential pass in large reads, not one read a record.
constexpr int64_t kRecordsPerRead = 4096;
constexpr int64_t kMaxAddressable = int64_t{1} << 32;

int64_t recordOffset(int64_t k) { return kIndexOffset + kRecordSize * k; }

// How many of the stated records lie wholly (name and field) inside length bytes.
int64_t recordsInside(int32_t stated, int64_t length) {
  if (stated <= 0 || length < kIndexOffset + kRecordHead) return 0;
  return std::min<int64_t>(stated, (length - kIndexOffset - kRecordHead) / kRecordSize + 1);
}

std::string_view recordName(const uint8_t* record) {
  const auto* name = reinterpret_cast<const char*>(record);
  const void* zero = std::memchr(name, 0, kNameSize);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - name)
                             : static_cast<size_t>(kNameSize);
  return std::string_view(name, length);
}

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

// Calls visit(k, record) for each record inside the archive, in index order, until it
// returns false. The record pointer is valid for kRecordHead bytes. False when a read
// failed.
template <typename Visit>
bool forEachRecord(FileHandle& h, int32_t stated, int64_t length, Visit visit) {
  const int64_t count = recordsInside(stated, length);
  for (int64_t first = 0; first < count; first += kRecordsPerRead) {
    const int64_t batch = std::min(kRecordsPerRead, count - first);
    const int64_t begin = recordOffset(first);
    const int64_t end = std::min(recordOffset(first + batch), length);
    seekTo(h, begin);
    const Bytes block = readBytes(h, static_cast<int32_t>(end - begin));
    if (readFailed(h)) return false;
    for (int64_t k = 0; k < batch; ++k) {
      const int64_t at = kRecordSize * k;
      // The file may have shrunk since its length was taken; what is gone is not read.
      if (at + kRecordHead > static_cast<int64_t>(block.size())) return true;
      if (!visit(static_cast<int32_t>(first + k), block.data() + at)) return true;
    }
  }
  return true;
}

}  // namespace

Text archivePath(const Text& installDirectory) {
  return installDirectory + kPathSeparator + kArchiveFileName;
}

int progressPercent(int32_t done, int32_t total) {
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

InstallPlan planInstall(FileHandle& archive, const std::vector<PatchEntry>& entries) {
  InstallPlan plan;
  plan.archiveLength = fileLength(archive);
  seekTo(archive, kEntryCountOffset);
  plan.entryCount = readInt32(archive);
  if (readFailed(archive)) {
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

  plan.readFailed = !forEachRecord(
      archive, plan.entryCount, plan.archiveLength, [&](int32_t k, const uint8_t* record) {
        const std::string_view name = recordName(record);
        const size_t bit = quickHash(name) & (filterBits - 1);
        if ((filter[bit / 64] >> (bit % 64) & 1) == 0) return true;
        const auto found = firstEntry.find(name);
        if (found != firstEntry.end()) {
          plan.rewrites.push_back({k, found->second});
          plan.originalFields.emplace_back(record + kNameSize, record + kRecordHead);
        }
        return plan.rewrites.size() < wanted;
      });
  return plan;
}

InstallStatus admissionOf(const InstallPlan& plan, int64_t payloadSize) {
  if (plan.readFailed) return InstallStatus::ArchiveUnreadable;
  // Data offsets are 32-bit: the appended payload must lie wholly below 4 GiB.
  if (plan.archiveLength < 0 || plan.archiveLength + payloadSize > kMaxAddressable)
    return InstallStatus::ArchiveTooLarge;
  return InstallStatus::Completed;
}

InstallResult applyPatch(const Text& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs) {
  InstallResult result;
  result.expectedCount = static_cast<int32_t>(package.entries.size());
  FileHandle archive = openFile(archivePath(installDirectory), OpenMode::ReadWrite, fs);
  if (archive.isNull()) return result;
  result.archiveOpened = true;

  const InstallPlan plan = planInstall(archive, package.entries);
  const int64_t length = plan.archiveLength;
  const auto payloadSize = static_cast<int64_t>(package.payload.size());
  result.status = admissionOf(plan, payloadSize);
  if (result.status != InstallStatus::Completed) return result;

  // No record may point at data that is not yet on disk: append and flush first.
  seekTo(archive, length);
  if (payloadSize > 0 && !(writeBytes(archive, package.payload) && flushFile(archive))) {
    // Best effort: the failure is reported whatever these give.
    if (truncateFile(archive, length)) static_cast<void>(flushFile(archive));
    result.status = InstallStatus::PayloadWriteFailed;
    return result;
  }

  for (size_t i = 0; i < plan.rewrites.size(); ++i) {
    const RecordRewrite& rewrite = plan.rewrites[i];
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    if (onProgress) onProgress(progressPercent(static_cast<int32_t>(i + 1), result.expectedCount));
    uint8_t field[kRecordFieldSize];
    storeInt32(field, static_cast<int32_t>(static_cast<uint32_t>(length) +
                                           static_cast<uint32_t>(entry.payloadOffset)));
    storeInt32(field + 4, entry.valueA);
    storeInt32(field + 8, entry.valueB);
    const int64_t at = recordOffset(rewrite.record) + kNameSize;
    seekTo(archive, at);
    if (!writeBytes(archive, field, sizeof field)) {
      // A short write may have torn the field: put the old bytes back.
      // Best effort: the failure is reported whatever these give.
      seekTo(archive, at);
      static_cast<void>(writeBytes(archive, plan.originalFields[i]));
      static_cast<void>(flushFile(archive));
      result.status = InstallStatus::RecordWriteFailed;
      return result;
    }
    ++result.installedCount;
  }
  if (!flushFile(archive)) {
    result.status = InstallStatus::RecordWriteFailed;
    return result;
  }
  result.status = InstallStatus::Completed;
  return result;
}

std::optional<ArchiveIndex> readArchiveIndex(const Text& installDirectory, FileSystem& fs) {
  FileHandle archive = openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs);
  if (archive.isNull()) return std::nullopt;
  ArchiveIndex index;
  const int64_t length = fileLength(archive);
  seekTo(archive, kEntryCountOffset);
  index.entryCount = readInt32(archive);
  if (readFailed(archive) || length < 0) return std::nullopt;
  const bool ok =
      forEachRecord(archive, index.entryCount, length, [&](int32_t, const uint8_t* record) {
        index.records.push_back({Text(recordName(record)), loadInt32(record + kNameSize),
                                 loadInt32(record + kNameSize + 4),
                                 loadInt32(record + kNameSize + 8)});
        return true;
      });
  if (!ok) return std::nullopt;
  return index;
}

}  // namespace vardelm
