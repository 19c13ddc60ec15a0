#include "bench/reference.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/platform/file_handle.h"

namespace vardelm::bench {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Text nameOf(const Bytes& field) {
  const auto* p = reinterpret_cast<const char*>(field.data());
  const void* zero = std::memchr(p, 0, field.size());
  return Text(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : field.size());
}

// The offset is that of the bytes right after the record's name, where the new values go; the
// entry is an index into the package's entries.
struct Match {
  int64_t fieldOffset;
  size_t entry;
};

}  // namespace

// With 1,000 of 10,000 records scanned in 2 s and 0.5 s of writes, the estimate is 20.5 s. The
// check avoids dividing by zero when nothing was scanned.
double ReferenceRun::estimatedSeconds() const {
  if (measuredRecords == 0) return scanSeconds + writeSeconds;
  return scanSeconds * static_cast<double>(totalRecords) / static_cast<double>(measuredRecords) +
         writeSeconds;
}

ReferenceRun referenceInstall(const PlatformPath& installDirectory, const PatchPackage& package,
                              int64_t scanLimit, const ProgressCallback& onProgress,
                              FileSystem& fs) {
  ReferenceRun run;
  const std::vector<PatchEntry>& entries = package.entries;
  run.result.expectedCount = static_cast<int32_t>(entries.size());
  const auto start = Clock::now();
  FileHandle archive = openFile(archivePath(installDirectory), OpenMode::ReadWrite, fs);
  if (archive.isNull()) return run;
  run.result.archiveOpened = true;
  archive.seekTo(kEntryCountOffset);
  const int32_t stated = archive.readInt32();
  const int64_t length = archive.length();

  std::vector<Match> matches;
  int64_t i = 0;
  bool done = entries.empty();
  for (; i < stated && !done && (scanLimit < 0 || i < scanLimit); ++i) {
    const Text name = nameOf(archive.readBytes(static_cast<int32_t>(kNameSize)));
    for (size_t j = 0; j < entries.size(); ++j) {
      if (entries[j].name == name) {
        matches.push_back({archive.position(), j});
        break;
      }
    }
    archive.seekTo(archive.position() + kRecordSize - kNameSize);
    done = matches.size() == entries.size();
  }
  run.scanSeconds = since(start);
  run.measuredRecords = i;

  if (!done && i < stated) {
    // Untimed: the rest of the matches, so that the writes below are a full run's.
    std::unordered_map<std::string_view, size_t> first;
    for (size_t j = entries.size(); j-- > 0;) first[entries[j].name] = j;
    for (; i < stated && !done; ++i) {
      archive.seekTo(kIndexOffset + kRecordSize * i);
      const Text name = nameOf(archive.readBytes(static_cast<int32_t>(kNameSize)));
      const auto found = first.find(name);
      if (found != first.end()) matches.push_back({archive.position(), found->second});
      done = matches.size() == entries.size();
    }
  }
  run.totalRecords = i;

  // The rules read the whole payload into memory with the patch; untimed here, as the
  // patch was read before the clock started.
  const std::optional<Bytes> payload = readSpan(package.payload);
  const auto writing = Clock::now();
  if (!payload) {
    run.result.status = InstallStatus::PayloadWriteFailed;
    return run;
  }
  archive.seekTo(length);
  if (!payload->empty() && !(archive.writeBytes(*payload) && archive.flush())) {
    run.result.status = InstallStatus::PayloadWriteFailed;
    return run;
  }
  for (const Match& m : matches) {
    const PatchEntry& entry = entries[m.entry];
    ++run.result.installedCount;
    if (onProgress)
      onProgress(progressPercent(run.result.installedCount, run.result.expectedCount));
    uint8_t field[kRecordFieldSize];
    storeInt32(field, static_cast<int32_t>(static_cast<uint32_t>(length) +
                                           static_cast<uint32_t>(entry.payloadOffset)));
    storeInt32(field + 4, entry.valueA);
    storeInt32(field + 8, entry.valueB);
    archive.seekTo(m.fieldOffset);
    if (!archive.writeBytes(field, sizeof field)) {
      run.result.status = InstallStatus::RecordWriteFailed;
      return run;
    }
  }
  run.result.status = archive.flush() ? InstallStatus::Completed : InstallStatus::RecordWriteFailed;
  run.writeSeconds = since(writing);
  return run;
}

}  // namespace vardelm::bench
