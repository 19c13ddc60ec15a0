#include "core/patch_file.h"

#include <limits>

#include "core/file_handle.h"
#include "core/text.h"

namespace vardelm {

namespace {

int32_t numberField(const Text& field) { return truncateToInt32(textToNumber(field)); }

}  // namespace

std::optional<std::vector<PatchEntry>> parseManifest(const Text& manifest, int32_t count,
                                                     ManifestFault* fault) {
  ManifestFault unused;
  ManifestFault& where = fault ? *fault : unused;
  if (count < 0) {
    where.refusal = PatchRefusal::NegativeCount;
    return std::nullopt;
  }
  // Lines after the N-th are never looked at, however many there are.
  const std::vector<Text> lines = splitText(manifest, "\r\n", static_cast<size_t>(count));
  if (lines.size() < static_cast<size_t>(count)) {
    where.refusal = PatchRefusal::TooFewLines;
    where.linesFound = static_cast<int32_t>(lines.size());
    return std::nullopt;
  }
  std::vector<PatchEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const std::vector<Text> fields = splitText(lines[static_cast<size_t>(k)], "|", 4);
    if (fields.size() < 4) {
      where.refusal = PatchRefusal::TooFewFields;
      where.faultyLine = k + 1;
      return std::nullopt;
    }
    entries.push_back(
        {fields[0], numberField(fields[1]), numberField(fields[2]), numberField(fields[3])});
  }
  return entries;
}

PatchRead readPatchFile(const PlatformPath& path, FileSystem& fs) {
  PatchRead read;
  const auto refuse = [&](PatchRefusal why) {
    read.refusal = why;
    return read;
  };
  FileHandle h = openFile(path, OpenMode::ReadOnly, fs);
  if (h.isNull()) {
    read.failure = h.failure();
    return refuse(PatchRefusal::NotOpened);
  }
  // An input/output error is a failed read, not a short patch: read as zeros it could
  // become N = 0, an install of nothing reported as a success.
  const auto readError = [&] {
    read.failure = h.failure();
    return refuse(PatchRefusal::ReadError);
  };
  const bool hasSignature =
      h.readText(static_cast<int32_t>(PatchSignature.size())) == PatchSignature;
  if (h.readFailed()) return readError();
  if (!hasSignature) return refuse(PatchRefusal::NoSignature);
  read.entryCount = h.readInt32();
  read.payloadLength = h.readInt32();
  if (h.readFailed()) return readError();
  if (read.entryCount < 0) return refuse(PatchRefusal::NegativeCount);
  PatchPackage package;
  package.payload = h.readBytes(read.payloadLength);
  const int64_t remaining = h.length() - h.position();
  const Text manifest = h.readText(static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(remaining, 0), std::numeric_limits<int32_t>::max())));
  if (h.readFailed()) return readError();
  ManifestFault fault;
  auto entries = parseManifest(manifest, read.entryCount, &fault);
  if (!entries) {
    read.linesFound = fault.linesFound;
    read.faultyLine = fault.faultyLine;
    return refuse(fault.refusal);
  }
  package.entries = std::move(*entries);
  read.package = std::move(package);
  return read;
}

std::optional<PatchPackage> readPatch(const PlatformPath& path, FileSystem& fs) {
  return readPatchFile(path, fs).package;
}

}  // namespace vardelm
