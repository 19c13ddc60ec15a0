#include "core/patch_file.h"

#include <limits>

#include "core/file_handle.h"
#include "core/text.h"

namespace vardelm {

namespace {

int32_t numberField(const Text& field) { return truncateToInt32(textToNumber(field)); }

}  // namespace

std::optional<std::vector<PatchEntry>> parseManifest(const Text& manifest, int32_t count) {
  if (count < 0) return std::nullopt;
  // Lines after the N-th are never looked at, however many there are.
  const std::vector<Text> lines = splitText(manifest, "\r\n", static_cast<size_t>(count));
  if (lines.size() < static_cast<size_t>(count)) return std::nullopt;
  std::vector<PatchEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const std::vector<Text> fields = splitText(lines[static_cast<size_t>(k)], "|", 4);
    if (fields.size() < 4) return std::nullopt;
    entries.push_back(
        {fields[0], numberField(fields[1]), numberField(fields[2]), numberField(fields[3])});
  }
  return entries;
}

std::optional<PatchPackage> readPatch(const PlatformPath& path, FileSystem& fs) {
  FileHandle h = openFile(path, OpenMode::ReadOnly, fs);
  if (h.isNull()) return std::nullopt;
  if (h.readText(static_cast<int32_t>(PatchSignature.size())) != PatchSignature)
    return std::nullopt;
  const int32_t count = h.readInt32();
  if (count < 0) return std::nullopt;
  const int32_t payloadLength = h.readInt32();
  PatchPackage package;
  package.payload = h.readBytes(payloadLength);
  const int64_t remaining = h.length() - h.position();
  const Text manifest = h.readText(static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(remaining, 0), std::numeric_limits<int32_t>::max())));
  // An input/output error is a failed read, not a short patch: read as zeros it could
  // become N = 0, an install of nothing reported as a success.
  if (h.readFailed()) return std::nullopt;
  auto entries = parseManifest(manifest, count);
  if (!entries) return std::nullopt;
  package.entries = std::move(*entries);
  return package;
}

}  // namespace vardelm
