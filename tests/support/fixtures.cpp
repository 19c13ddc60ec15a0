#include "tests/support/fixtures.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/format/archive_backup_layout.h"
#include "core/format/archive_format.h"
#include "core/format/checksum.h"
#include "core/install/install_journal.h"
#include "tests/support/fault_fs.h"

namespace vardelm::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("vardelm-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Under Wine a child process that has just ended may still hold its inherited handles
  // and its current folder here for a moment; a folder left behind each time would pile
  // up in the prefix and slow every later folder browser. So try again for a while.
  for (int attempt = 0; attempt < 40; ++attempt) {
    fs::remove_all(path_, ec);
    if (!fs::exists(path_, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

Bytes readFile(const std::string& path) {
  std::ifstream in(textPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(textPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& bytes) {
  writeFile(path, toBytes(bytes));
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Four spaces after the version; no terminating zero in the file.
const std::string kPatchSignature =
    "VHDPATCH V0.1    "
    "PATCH PACKAGE FOR THE GAME CLIENT ARCHIVE. "
    "APPLY IT WITH THE PATCH INSTALLER ONLY; DO NOT EDIT.";

namespace {

void appendInt32(Bytes& out, int32_t v) {
  uint8_t le[4];
  storeInt32(le, v);
  out.insert(out.end(), le, le + 4);
}

}  // namespace

Bytes patchBytes(int32_t count, const Bytes& payload, const std::string& manifest) {
  Bytes out(kPatchSignature.begin(), kPatchSignature.end());
  appendInt32(out, count);
  appendInt32(out, static_cast<int32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), manifest.begin(), manifest.end());
  return out;
}

Bytes forgedJournalPayload(const Bytes& archive, int64_t end, int64_t length) {
  const auto L = static_cast<int64_t>(archive.size());
  FieldWrite header{0, {}};
  header.bytes.fill('!');
  // The journal's claimed payload length M: L + M + J must be L + end.
  int64_t m = end - 3 * kJournalBlockSize;
  while (m < end && m + journalLength(L, m, {header}) != end) ++m;
  if (m == end) throw std::runtime_error("no journal of this archive ends there");
  MemoryFileSystem memory;
  Bytes file = archive;
  file.resize(static_cast<size_t>(L + m), 0x77);
  memory.put("forge", file);
  {
    FileHandle h(memory.open("forge", OpenMode::ReadWrite));
    if (writeJournal(h, L, m, {header}) != JournalWrite::Written || !h.flush())
      throw std::runtime_error("the journal could not be written");
  }
  const Bytes forged = *memory.get("forge");
  Bytes payload(forged.begin() + L, forged.end());
  payload.resize(static_cast<size_t>(length), 0x99);
  return payload;
}

Bytes archiveBytes(const std::vector<TestRecord>& records, const Bytes& tail) {
  return archiveBytes(static_cast<int32_t>(records.size()), records, tail);
}

Bytes archiveBytes(int32_t statedCount, const std::vector<TestRecord>& records, const Bytes& tail) {
  Bytes out;
  for (int i = 0; i < 50; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
  appendInt32(out, statedCount);
  for (size_t k = 0; k < records.size(); ++k) {
    const TestRecord& r = records[k];
    if (r.name.size() > 260) throw std::invalid_argument("name longer than 260 bytes");
    Bytes name(260, 0);
    std::copy(r.name.begin(), r.name.end(), name.begin());
    out.insert(out.end(), name.begin(), name.end());
    appendInt32(out, r.dataOffset);
    appendInt32(out, r.valueA);
    appendInt32(out, r.valueB);
    for (size_t i = 0; i < 32; ++i) out.push_back(static_cast<uint8_t>(k * 7 + i + 1));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TestRecord recordAt(const Bytes& archive, int k) {
  const size_t at = static_cast<size_t>(kIndexOffset + kRecordSize * k);
  if (at + kNameSize + kRecordFieldSize > archive.size()) throw std::out_of_range("record");
  TestRecord r;
  const auto* p = archive.data() + at;
  size_t n = 0;
  while (n < kNameSize && p[n] != 0) ++n;
  r.name.assign(reinterpret_cast<const char*>(p), n);
  r.dataOffset = loadInt32(p + kNameSize);
  r.valueA = loadInt32(p + kNameSize + 4);
  r.valueB = loadInt32(p + kNameSize + 8);
  return r;
}

Bytes sealedBackup(int64_t archiveLength, const Bytes& saved, const Bytes& data) {
  const auto header = static_cast<size_t>(kBackupHeaderSize);
  Bytes out(header + saved.size() + 2 * kChecksumSize);
  storeBackupHeader(out.data(), {archiveLength, static_cast<int64_t>(saved.size())});
  std::copy(saved.begin(), saved.end(), out.begin() + static_cast<std::ptrdiff_t>(header));
  const ChecksumBytes sum = checksumOf(data.data(), data.size());
  std::copy(sum.begin(), sum.end(),
            out.begin() + static_cast<std::ptrdiff_t>(header + saved.size()));
  resealBackup(out);
  return out;
}

void resealBackup(Bytes& backup) {
  const size_t summed = backup.size() - kChecksumSize;
  const ChecksumBytes whole = checksumOf(backup.data(), summed);
  std::copy(whole.begin(), whole.end(), backup.begin() + static_cast<int64_t>(summed));
}

int32_t spelled(const char* four) {
  int32_t v;
  std::memcpy(&v, four, 4);
  return v;
}

Bytes sampleGameArchive() {
  // Names are code page 936: the source is compiled to it.
  const std::vector<TestRecord> records = {
      {"data\\ui\\title.dds", 1000, 11, 12},
      {"data\\map\\村庄.map", 2000, 21, 22},
      {"data\\sound\\theme.ogg", 3000, 31, 32},
      {"data\\text\\strings.txt", 4000, 41, 42},
  };
  return archiveBytes(records, Bytes(5000, 0x5A));
}

void writeSampleGame(const std::string& gameDir, const std::string& patchPath) {
  writeFile(gameDir + "/Data.qpk", sampleGameArchive());
  const std::string payload = "NEW-TITLE-IMAGE|NEW-VILLAGE-MAP|NEW-STRINGS";
  const std::string manifest =
      "data\\ui\\title.dds|0|111|112\r\n"
      "data\\map\\村庄.map|16|121|122\r\n"
      "data\\text\\strings.txt|32|141|142\r\n";
  writeFile(patchPath, patchBytes(3, toBytes(payload), manifest));
}

}  // namespace vardelm::test
