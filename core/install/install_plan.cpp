#include "core/install/install_plan.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/install/keyed_hash.h"

namespace vardelm {

namespace {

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

FirstEntries::FirstEntries(const std::vector<PatchEntry>& entries) : entries_(entries) {
  size_t slots = 16;
  while (slots < entries.size() * 2) slots *= 2;
  slots_.assign(slots, 0);
  for (size_t j = 0; j < entries.size(); ++j) {
    uint32_t& slot = slots_[probe(entries[j].name)];
    if (slot == 0) slot = static_cast<uint32_t>(j + 1);
  }
}

int32_t FirstEntries::find(std::string_view name) const {
  const uint32_t slot = slots_[probe(name)];
  return static_cast<int32_t>(slot) - 1;
}

size_t FirstEntries::probe(std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  size_t at = hash_(name) & mask;
  while (slots_[at] != 0 && entries_[slots_[at] - 1].name != name) at = (at + 1) & mask;
  return at;
}

std::array<uint8_t, kRecordFieldSize> newField(int64_t archiveLength, const PatchEntry& entry) {
  return encodeRecordField(
      {static_cast<uint32_t>(static_cast<uint64_t>(archiveLength + entry.payloadOffset)),
       entry.valueA, entry.valueB});
}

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
  const FirstEntries firstEntry(entries);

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
    const int32_t found = firstEntry.find(name);
    if (found < 0) continue;
    RecordRewrite rewrite{scan.index(), found, {}};
    std::memcpy(rewrite.currentField.data(), record + kNameSize, kRecordFieldSize);
    plan.rewrites.push_back(rewrite);
    // The trailer's bytes past the archive's end are the payload's: the copy judges those.
    const auto field = newField(plan.archiveLength, entries[static_cast<size_t>(found)]);
    if (!plan.newFieldMakesMark &&
        fieldMakesMark({record + kNameSize - kMarkReach, static_cast<size_t>(kMarkReach)},
                       {field.data(), field.size()},
                       {record + kRecordHead, static_cast<size_t>(scan.held() - kRecordHead)}))
      plan.newFieldMakesMark = true;
    if (plan.rewrites.size() == wanted) {
      plan.scanStopped = true;
      break;
    }
  }
  plan.readFailed = scan.failed();
  return plan;
}

}  // namespace vardelm
