#include "tests/fuzz/fuzz_targets.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/format/bundle.h"
#include "core/format/checksum.h"
#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/install_journal.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"

namespace vardelm::fuzz {

namespace {

using test::FaultFileSystem;
using test::FaultPlan;
using test::MemoryFileSystem;

const char kPatchPath[] = "/fuzz/New.patch";
const char kGameDir[] = "/fuzz/game";

Bytes withSignature(const uint8_t* data, size_t size) {
  Bytes file(kPatchSignature.size() + size);
  std::copy(kPatchSignature.begin(), kPatchSignature.end(), file.begin());
  if (size > 0) std::copy(data, data + size, file.begin() + kPatchSignature.size());
  return file;
}

int32_t int32At(const Bytes& file, size_t at) {
  uint8_t le[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && at + i < file.size(); ++i) le[i] = file[at + i];
  return loadInt32(le);
}

// A name never holds a field or line separator, nor an end of text, where a character
// starts.
std::string checkName(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (b == '|' || b == 0x00 || b == 0x1A) return "a name holds a separator or an end mark";
    if (b == '\r' && i + 1 < name.size() && name[i + 1] == '\n') return "a name holds CR LF";
    i += isLeadByte(b) ? 2u : 1u;
  }
  return "";
}

}  // namespace

std::string checkReadPatch(const uint8_t* data, size_t size) {
  const Bytes file =
      size > 0 && (data[0] & 1) ? withSignature(data + 1, size - 1) : Bytes(data, data + size);
  MemoryFileSystem fs;
  fs.put(kPatchPath, file, size > 1 && (data[1] & 1));
  const auto package = readPatch(kPatchPath, fs);
  const bool signed_ = file.size() >= kPatchSignature.size() &&
                       std::equal(kPatchSignature.begin(), kPatchSignature.end(), file.begin());
  if (!package) return "";
  if (!signed_) return "read without the signature";
  const int32_t count = int32At(file, 112);
  const int32_t length = int32At(file, 116);
  if (count < 0) return "read with a negative N";
  if (package->entries.size() != static_cast<size_t>(count)) return "entries are not N";
  if (file.size() < 120) return "read with the header cut";
  const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
  if (file.size() - 120 < want) return "read with fewer payload bytes than M";
  const auto payload = readSpan(package->payload);
  if (!payload || payload->size() != want ||
      !std::equal(payload->begin(), payload->end(), file.begin() + 120))
    return "the payload is not the file's bytes";
  for (const PatchEntry& e : package->entries) {
    std::string problem = checkName(e.name);
    if (!problem.empty()) return problem;
  }
  return "";
}

std::string checkInstall(const uint8_t* data, size_t size) {
  if (size < 5) return "";
  FaultPlan plan;
  // None, fail once, fail from then on, short write, power cut.
  plan.kind = static_cast<FaultPlan::Kind>(data[0] % 5);
  plan.at = data[1];
  if (plan.kind == FaultPlan::Kind::PowerCut) {
    plan.at = data[1] % 5 + 1;  // the flush; an install makes at most four
    plan.policy = data[2] & 8   ? test::CrashPolicy::KeepDropOrScramble
                  : data[2] & 2 ? test::CrashPolicy::KeepOrDrop
                  : data[2] & 4 ? test::CrashPolicy::KeepAll
                                : test::CrashPolicy::DropAll;
    plan.seed = data[1];
  }
  const bool namesFromPatch = data[2] & 1;
  const size_t archiveSize = std::min<size_t>(data[3] | size_t{data[4]} << 8, size - 5);
  Bytes archive(data + 5, data + 5 + archiveSize);
  const Bytes patch = withSignature(data + 5 + archiveSize, size - 5 - archiveSize);

  MemoryFileSystem clean;
  clean.put(kPatchPath, patch);
  const auto reference = readPatch(kPatchPath, clean);
  if (namesFromPatch && reference) {
    // An index built from the manifest's names, last first, so that records match;
    // the fuzzer's archive bytes follow as the members' data.
    Bytes built(50, 0x42);
    const auto n = static_cast<int32_t>(reference->entries.size());
    built.resize(54);
    storeInt32(built.data() + 50, n);
    for (auto e = reference->entries.rbegin(); e != reference->entries.rend(); ++e) {
      Bytes record(kRecordSize, 0x77);
      std::fill(record.begin(), record.begin() + kNameSize, 0);
      std::copy_n(e->name.begin(), std::min<size_t>(e->name.size(), kNameSize), record.begin());
      built.insert(built.end(), record.begin(), record.end());
    }
    built.insert(built.end(), archive.begin(), archive.end());
    archive = std::move(built);
  }

  MemoryFileSystem mem;
  mem.put(kPatchPath, patch);
  mem.put(archivePath(kGameDir), archive);
  FaultFileSystem faulty(mem, &mem);
  faulty.setPlan(plan);
  const auto package = readPatch(kPatchPath, faulty);
  std::optional<InstallResult> result;
  std::vector<int> progress;
  if (package)
    result = applyPatch(
        kGameDir, *package, [&](int p) { progress.push_back(p); }, faulty);
  const Bytes after = *mem.get(archivePath(kGameDir));
  const auto& failed = faulty.failed();
  const bool cutBackFailed =
      std::find(failed.begin(), failed.end(), test::Op::Truncate) != failed.end();
  if (package && plan.kind == FaultPlan::Kind::None && !reference) return "read only with faults";
  // A fault makes a read fail, never read other bytes: the clean read stands for both.
  const PatchPackage used = reference ? *reference : package.value_or(PatchPackage{});
  std::string problem;
  if (faulty.cut()) {
    if (result && result->status == InstallStatus::Completed) return "completed across a power cut";
  } else {
    problem = test::checkOutcome(archive, used, result, after, cutBackFailed);
    if (!problem.empty()) return problem;
  }
  // Once an interrupted install is completed: all of it or none of it. A disk that
  // scrambles may garble the archive's last sector during the append, and nothing else.
  const Bytes completed = test::recovered(after);
  const test::WholeVerdict whole = test::allOrNothing(archive, used, completed);
  if (whole.state == test::Whole::Mixed) {
    const size_t sector = archive.size() / test::kSectorSize * test::kSectorSize;
    const bool lastSectorOnly =
        faulty.cut() && plan.at == 1 && plan.policy == test::CrashPolicy::KeepDropOrScramble &&
        completed.size() >= archive.size() &&
        std::equal(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(sector),
                   completed.begin());
    if (!lastSectorOnly) return "a mix once completed: " + whole.problem;
  }
  if (!result) return "";

  // onProgress: once per record, before its write, with the truncated percentage
  // (the record whose write failed was reported too).
  const auto installed = static_cast<size_t>(result->installedCount);
  const bool oneMore =
      result->status == InstallStatus::RecordWriteFailed && progress.size() == installed + 1;
  const size_t reported = installed + (oneMore ? 1 : 0);
  if (progress.size() != reported) return "onProgress was not called once per record";
  for (size_t i = 0; i < progress.size(); ++i)
    if (progress[i] != progressPercent(static_cast<int32_t>(i + 1), result->expectedCount))
      return "a wrong percentage";

  // Installing again without faults completes the install, from wherever it stopped, or
  // finds it installed whole (or no member to install).
  if (result->status == InstallStatus::ArchiveTooLarge) return "";
  MemoryFileSystem again;
  again.put(archivePath(kGameDir), after);
  const InstallResult second = applyPatch(kGameDir, used, nullptr, again);
  const Bytes done = *again.get(archivePath(kGameDir));
  // A patch that holds the journal's mark is refused every time, and leaves the archive.
  if (second.status == InstallStatus::PatchHoldsJournalMark)
    return done == after ? "" : "a refused second install changed the archive";
  // An archive that ends in the mark of a journal of ours that does not hold (the
  // fuzzer's archive bytes may) is refused every time, and left as it is.
  if (second.status == InstallStatus::JournalDamaged) {
    MemoryFileSystem first;
    first.put(archivePath(kGameDir), archive);
    FileHandle original(first.open(archivePath(kGameDir), OpenMode::ReadOnly));
    if (findJournal(original).state != JournalState::Damaged)
      return "a damaged journal found where the archive held none";
    return done == after ? "" : "a refused second install changed the archive";
  }
  const test::SecondInstall expected = test::expectedSecondInstall(after, used);
  if (second.status != expected.status) return "the second install did not complete";
  if (done != expected.archive) return "the second install did not patch fully";
  return "";
}

std::string checkBundle(const uint8_t* data, size_t size) {
  const Bytes file(data, data + size);
  MemoryFileSystem fs;
  fs.put(kPatchPath, file);
  const PatchSource source = readPatchOrBundle(kPatchPath, fs);
  const BundleLocation& b = source.bundle;
  const auto n = static_cast<int64_t>(size);
  switch (b.state) {
    case BundleState::None: {
      const PatchRead plain = readPatchFile(kPatchPath, fs);
      if (plain.refusal != source.patch.refusal ||
          plain.package.has_value() != source.patch.package.has_value())
        return "a file that is no bundle read otherwise than as a patch file";
      return "";
    }
    case BundleState::Whole: {
      if (b.patchOffset != b.headerOffset + kBundleHeaderSize || b.patchLength < 0 ||
          b.patchOffset + b.patchLength + kBundleFooterSize > n)
        return "a whole bundle lies outside its file";
      const ChecksumBytes sum =
          checksumOf(data + b.patchOffset, static_cast<size_t>(b.patchLength));
      if (sum != b.checksum) return "a bundle whose checksum fails was taken as whole";
      if (source.patch.package) {
        const FileSpan& payload = source.patch.package->payload;
        if (payload.offset() != b.patchOffset + kPatchHeaderSize ||
            payload.offset() + payload.size() > b.patchOffset + b.patchLength)
          return "a bundle's payload lies outside its patch";
        if (static_cast<int32_t>(source.patch.package->entries.size()) != source.patch.entryCount)
          return "a bundle's patch has another count of entries than its header";
      }
      return "";
    }
    case BundleState::CutShort:
    case BundleState::ChecksumMismatch:
      if (source.patch.package || source.patch.refusal != PatchRefusal::BundleDamaged)
        return "a damaged bundle was not refused as one";
      return "";
    case BundleState::ReadError:
      return "a read error in memory";
  }
  return "";
}

}  // namespace vardelm::fuzz
