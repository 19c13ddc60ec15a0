/*
 * Writes a matched pair of random but repeatable files: an archive, and a patch that names some of
 * its records. generateCase checks the shape first, because the code after it divides by its
 * counts and narrows its sizes to 32 bits, then writes the archive and, if that worked, the patch.
 * The two agree because both build names with recordName from the same seed, while patchMembers
 * picks the record numbers. Output passes through Writer, which remembers a failure until finish
 * reports it. Adding, dropping or reordering draws from an Rng changes the bytes a seed stands
 * for.
 */
#include "bench/synth.h"

#include <algorithm>
#include <memory>

#include "core/format/archive_format.h"
#include "core/format/patch_file.h"
#include "core/platform/file_system.h"

namespace vardelm::bench {

// Only the addition changes state_; the mixing works on a copy. The k-th draw therefore depends on
// the seed and k alone.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void Rng::fill(uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = next();
    storeInt32(out + i, static_cast<int32_t>(static_cast<uint32_t>(v)));
    storeInt32(out + i + 4, static_cast<int32_t>(static_cast<uint32_t>(v >> 32)));
  }
  // The tail spends a whole draw and takes its bytes lowest first. For n = 50, six draws give 48
  // bytes and a seventh the last two, so filling in differently sized pieces gives different
  // bytes.
  if (i < n) {
    const uint64_t v = next();
    for (size_t b = 0; i < n; ++i, ++b) out[i] = static_cast<uint8_t>(v >> (8 * b));
  }
}

namespace {

constexpr size_t kChunk = size_t{1} << 20;

// Folder names as a game's archive has them; the double-byte ones are code page 936.
const char* const kFolders[] = {
    "data\\texture\\character", "data\\texture\\scene", "data\\model\\monster",
    "data\\sound\\effect",      "data\\ui\\common",     "data\\script",
    "数据\\角色\\模型",         "数据\\场景\\地图",     "数据\\界面",
};
const char* const kStems[] = {"body", "head", "weapon", "tile", "icon", "loop", "hit", "npc"};
const char* const kExts[] = {"dds", "tga", "mdl", "wav", "lua", "ini"};

template <typename T, size_t n>
const T& pick(Rng& rng, const T (&list)[n]) {
  return list[rng.below(n)];
}

// Widening records first keeps the product in 64 bits, so generateCase can test a huge record
// count without overflow.
int64_t indexEnd(int32_t records) { return kIndexOffset + kRecordSize * int64_t{records}; }

// Writes through the project's own file layer, so every write is checked.
class Writer {
 public:
  Writer(const std::string& path, std::string* error) : path_(path), error_(error) {
    FileSystem& fs = platformFileSystem();
    // The result is dropped on purpose, as there may be no old file to remove; whether create
    // succeeds is what counts.
    static_cast<void>(fs.remove(path));
    file_ = fs.create(path);
    if (!file_) *error_ = "cannot create " + path;
  }
  bool ok() const { return file_ != nullptr && !failed_; }
  bool put(const void* data, size_t n) {
    // After one failure later puts do nothing, so the first message stays in *error_ and callers
    // may ignore the result until finish.
    if (!ok()) return false;
    if (!file_->write(at_, data, n)) {
      failed_ = true;
      *error_ = "cannot write " + path_;
      return false;
    }
    at_ += static_cast<int64_t>(n);
    return true;
  }
  bool putInt32(int32_t v) {
    uint8_t le[4];
    storeInt32(le, v);
    return put(le, 4);
  }
  bool finish() {
    if (ok() && !file_->flush()) {
      failed_ = true;
      *error_ = "cannot flush " + path_;
    }
    return ok();
  }

 private:
  std::string path_;
  // Borrowed from the caller, and must outlive the Writer.
  std::string* error_;
  std::unique_ptr<File> file_;
  int64_t at_ = 0;
  bool failed_ = false;
};

bool writeArchive(const CaseShape& shape, const std::string& path, std::string* error) {
  Writer out(path, error);
  // Seeds times 3 plus 0, 1 or 2 give patchMembers, the archive and the patch starting states of
  // their own.
  Rng rng(shape.seed * 3 + 1);
  uint8_t header[50];
  rng.fill(header, sizeof header);
  out.put(header, sizeof header);
  out.putInt32(shape.records);

  const int64_t dataStart = indexEnd(shape.records);
  // The division rounds down: 1,000,003 data bytes over 10 records give 100,000 each, and the last
  // 3 bytes belong to no record.
  const int64_t memberSize = (shape.archiveBytes - dataStart) / shape.records;
  std::vector<uint8_t> block;
  block.reserve(kChunk);
  for (int32_t k = 0; k < shape.records; ++k) {
    uint8_t record[kRecordSize] = {};
    const Text name = recordName(shape.seed, k);
    std::copy(name.begin(), name.end(), record);
    // Offsets may pass INT32_MAX, as generateCase allows files up to 4 GiB together. The cast
    // keeps the low 32 bits: 3,000,000,000 is stored as -1,294,967,296.
    storeInt32(record + kNameSize, static_cast<int32_t>(dataStart + memberSize * k));
    storeInt32(record + kNameSize + 4, static_cast<int32_t>(memberSize));
    storeInt32(record + kNameSize + 8, static_cast<int32_t>(rng.next()));
    rng.fill(record + kNameSize + kRecordFieldSize, kRecordSize - kNameSize - kRecordFieldSize);
    block.insert(block.end(), record, record + kRecordSize);
    // Flushes when one more record would overflow the chunk, and at the last record so that a
    // partly filled block is not lost.
    if (block.size() + kRecordSize > kChunk || k + 1 == shape.records) {
      out.put(block.data(), block.size());
      block.clear();
    }
  }
  // Member data: incompressible, so no layer below can shortcut the writes.
  std::vector<uint8_t> data(kChunk);
  for (int64_t left = shape.archiveBytes - dataStart; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kChunk));
    rng.fill(data.data(), n);
    if (!out.put(data.data(), n)) break;
    left -= static_cast<int64_t>(n);
  }
  return out.finish();
}

bool writePatch(const CaseShape& shape, const std::string& path, std::string* error) {
  const std::vector<int32_t> members = patchMembers(shape);
  Rng rng(shape.seed * 3 + 2);
  const int64_t share = shape.payloadBytes / shape.members;
  Text manifest;
  int64_t offset = 0;
  for (size_t j = 0; j < members.size(); ++j) {
    // The first member takes the remainder so that the sizes add up to payloadBytes: 10 bytes over
    // 3 members give 4, 3 and 3 at offsets 0, 4 and 7.
    const int64_t size = share + (j == 0 ? shape.payloadBytes % shape.members : 0);
    manifest += recordName(shape.seed, members[j]) + "|" + std::to_string(offset) + "|" +
                std::to_string(size) + "|" + std::to_string(static_cast<int32_t>(rng.next())) +
                "\r\n";
    offset += size;
  }
  Writer out(path, error);
  out.put(kPatchSignature.data(), kPatchSignature.size());
  out.putInt32(shape.members);
  out.putInt32(static_cast<int32_t>(shape.payloadBytes));
  std::vector<uint8_t> data(kChunk);
  for (int64_t left = shape.payloadBytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kChunk));
    rng.fill(data.data(), n);
    if (!out.put(data.data(), n)) break;
    left -= static_cast<int64_t>(n);
  }
  // The manifest goes after the payload but was built before it, so its draws come first in the
  // random stream.
  out.put(manifest.data(), manifest.size());
  return out.finish();
}

}  // namespace

Text recordName(uint64_t seed, int32_t k) {
  // A generator of its own for each k makes the name a function of seed and k alone, so the patch
  // can name record 700 without generating the ones before it. The + 1 keeps k = 0 from leaving
  // the seed unchanged.
  Rng rng(seed ^ (0xD1B54A32D192ED03ULL * (static_cast<uint64_t>(k) + 1)));
  const char* folder = pick(rng, kFolders);
  const char* stem = pick(rng, kStems);
  const char* ext = pick(rng, kExts);
  return Text(folder) + "\\" + stem + "_" + std::to_string(k) + "." + ext;
}

std::vector<int32_t> patchMembers(const CaseShape& shape) {
  std::vector<int32_t> all(static_cast<size_t>(shape.records));
  for (int32_t k = 0; k < shape.records; ++k) all[static_cast<size_t>(k)] = k;
  Rng rng(shape.seed * 3);
  // A partial Fisher-Yates shuffle: the first N places end up a uniform random choice
  // in random order.
  for (size_t j = 0; j < static_cast<size_t>(shape.members); ++j) {
    // Picks from the places not yet settled: with 5 records, j = 0 draws from 0 to 4 and j = 1
    // from 1 to 4. The bound stays above zero because members may not exceed records.
    const size_t other = j + static_cast<size_t>(rng.below(all.size() - j));
    std::swap(all[j], all[other]);
  }
  all.resize(static_cast<size_t>(shape.members));
  return all;
}

bool generateCase(const CaseShape& shape, const std::string& folder, std::string* error) {
  // The counts are tested first because the writers divide by them. At least one payload byte per
  // member keeps every share above zero, and the INT32_MAX limit lets the patch header hold the
  // payload length.
  if (shape.records <= 0 || shape.members <= 0 || shape.members > shape.records ||
      shape.payloadBytes < shape.members || shape.payloadBytes > INT32_MAX ||
      indexEnd(shape.records) > shape.archiveBytes ||
      shape.archiveBytes + shape.payloadBytes > (int64_t{1} << 32)) {
    *error = "case " + shape.name + " does not fit the file formats";
    return false;
  }
  return writeArchive(shape, folder + "/" + kArchiveFileName, error) &&
         writePatch(shape, folder + "/New.patch", error);
}

}  // namespace vardelm::bench
