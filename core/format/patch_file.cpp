#include "core/format/patch_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/format/patch_reader.h"
#include "core/text/text.h"

namespace vardelm {

namespace {

bool isSpaceByte(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The field's number as truncateToInt32(textToNumber(field)) gives it. Plain decimal
// integers of up to 15 digits, nearly every field, are converted here without a copy
// (exactly: they are below 2^53); anything else that could be part of a number
// (full-width forms, a point, an exponent, more digits) goes the general way.
int32_t numberField(std::string_view field) {
  const auto* p = reinterpret_cast<const uint8_t*>(field.data());
  const size_t n = field.size();
  size_t i = 0;
  while (i < n && isSpaceByte(p[i])) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  const size_t first = i;
  int64_t value = 0;
  while (i < n && i - first < 16 && p[i] >= '0' && p[i] <= '9') value = value * 10 + (p[i++] - '0');
  const bool slow = (i < n && (p[i] == '.' || p[i] == 'e' || p[i] == 'E' || p[i] == 'd' ||
                               p[i] == 'D' || isLeadByte(p[i]) || (p[i] >= '0' && p[i] <= '9'))) ||
                    i - first > 15;
  if (slow) return truncateToInt32(textToNumber(Text(field)));
  if (negative) value = -value;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

std::optional<std::vector<PatchEntry>> parseManifest(std::string_view manifest, int32_t count,
                                                     bool* lastLineEnded, ManifestFault* fault) {
  ManifestFault unused;
  ManifestFault& where = fault ? *fault : unused;
  if (lastLineEnded) *lastLineEnded = true;
  if (count < 0) {
    where.refusal = PatchRefusal::NegativeCount;
    return std::nullopt;
  }
  std::vector<PatchEntry> entries;
  // A line of four fields takes at least four bytes and CR LF: a count the text cannot
  // hold reserves no more than the text could.
  entries.reserve(std::min<size_t>(static_cast<size_t>(count), manifest.size() / 6 + 1));
  const auto* p = reinterpret_cast<const uint8_t*>(manifest.data());
  const size_t n = manifest.size();
  size_t i = 0;
  // Lines and fields in one scan: a separator or CR LF counts only where a character
  // starts, never at the second byte of a double-byte character. Lines after the
  // count-th are never looked at.
  for (int32_t k = 0; k < count; ++k) {
    if (i >= n) {  // fewer lines than the count
      where.refusal = PatchRefusal::TooFewLines;
      where.linesFound = k;
      return std::nullopt;
    }
    size_t cuts[4];  // where fields 1 to 4 start
    size_t ends[4];
    int fields = 0;
    cuts[0] = i;
    bool ended = false;
    while (i < n) {
      if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') {
        ended = true;
        break;
      }
      if (p[i] == '|') {
        if (fields < 4) {
          ends[fields] = i;
          ++fields;
          if (fields < 4) cuts[fields] = i + 1;
        }
        ++i;
      } else {
        i += isLeadByte(p[i]) ? 2u : 1u;
      }
    }
    const size_t lineEnd = std::min(i, n);
    // The piece after the last separator counts only when it holds a byte.
    if (fields < 4 && cuts[fields] < lineEnd) {
      ends[fields] = lineEnd;
      ++fields;
    }
    if (fields < 4) {
      where.refusal = PatchRefusal::TooFewFields;
      where.faultyLine = k + 1;
      return std::nullopt;
    }
    auto field = [&](int f) { return manifest.substr(cuts[f], ends[f] - cuts[f]); };
    entries.push_back(
        {field(0), numberField(field(1)), numberField(field(2)), numberField(field(3))});
    if (ended) i += 2;
    if (k + 1 == count && lastLineEnded) *lastLineEnded = ended;
  }
  return entries;
}

PatchRead readPatchFile(const PlatformPath& path, FileSystem& fs) {
  PatchRead read;
  if (path.empty()) {
    read.failure = {FailureKind::NotFound, 0};
    read.refusal = PatchRefusal::NotOpened;
    return read;
  }
  std::shared_ptr<File> file = fs.open(path, OpenMode::ReadOnly);
  if (!file) {
    read.failure = fs.lastFailure();
    read.refusal = PatchRefusal::NotOpened;
    return read;
  }
  return readPatchWindow(std::move(file), 0, -1);
}

PatchRead readPatchWindow(std::shared_ptr<File> file, int64_t offset, int64_t length) {
  PatchRead read;
  const auto refuse = [&](PatchRefusal why) {
    read.refusal = why;
    return read;
  };
  const auto readError = [&] {
    read.failure = file->lastFailure();
    return refuse(PatchRefusal::ReadError);
  };
  uint8_t header[kPatchHeaderSize];
  size_t got = 0;
  // No byte past the window is read, so a window cut inside the header reads as a file
  // cut there.
  const size_t headerBytes =
      length < 0 ? sizeof header : static_cast<size_t>(std::min<int64_t>(length, sizeof header));
  if (!file->read(offset, header, headerBytes, &got)) return readError();
  if (got < kPatchSignature.size() ||
      std::memcmp(header, kPatchSignature.data(), kPatchSignature.size()) != 0)
    return refuse(PatchRefusal::NoSignature);
  // A file that ends inside the count or the length was cut: it is no empty patch.
  if (got < sizeof header) {
    read.fileSize = static_cast<int64_t>(got);
    return refuse(PatchRefusal::HeaderCutShort);
  }
  read.entryCount = loadInt32(header + 112);
  read.payloadLength = loadInt32(header + 116);
  if (read.entryCount < 0) return refuse(PatchRefusal::NegativeCount);
  const int64_t payloadLength = std::max(read.payloadLength, 0);
  // The window's size: the rest of the file, or the length given.
  int64_t size = length;
  if (size < 0) {
    if (!file->size(&size)) return readError();
    size -= offset;
  }
  const int64_t manifestStart = kPatchHeaderSize + payloadLength;
  // Fewer than M payload bytes: a download cut short, whatever the manifest says.
  if (size < manifestStart) {
    read.fileSize = size;
    return refuse(PatchRefusal::PayloadCutShort);
  }

  Text manifest;
  try {
    manifest.resize(static_cast<size_t>(
        std::min<int64_t>(size - manifestStart, std::numeric_limits<int32_t>::max())));
  } catch (const std::bad_alloc&) {
    read.failure = {FailureKind::Other, 0};
    return refuse(PatchRefusal::ReadError);
  }
  got = 0;
  if (!manifest.empty() &&
      !file->read(offset + manifestStart, manifest.data(), manifest.size(), &got))
    return readError();
  manifest.resize(got);  // the file may have shrunk since its size was taken
  manifest.resize(textLength(manifest));

  PatchPackage package;
  // The names stay in the manifest's own block: one allocation for all of them.
  package.names = std::make_shared<const Text>(std::move(manifest));
  ManifestFault fault;
  auto entries = parseManifest(*package.names, read.entryCount, &package.lastLineEnded, &fault);
  if (!entries) {
    read.linesFound = fault.linesFound;
    read.faultyLine = fault.faultyLine;
    return refuse(fault.refusal);
  }
  for (size_t j = 0; j < entries->size(); ++j) {
    const int32_t entryOffset = (*entries)[j].payloadOffset;
    if (entryOffset < 0 || entryOffset > payloadLength) {
      read.faultyEntry = static_cast<int32_t>(j);
      read.entries = std::move(*entries);
      read.names = package.names;
      return refuse(PatchRefusal::OffsetOutsidePayload);
    }
  }
  package.entries = std::move(*entries);
  package.payload = FileSpan(std::move(file), offset + kPatchHeaderSize, payloadLength);
  read.package = std::move(package);
  return read;
}

std::optional<PatchPackage> readPatch(const PlatformPath& path, FileSystem& fs) {
  return readPatchFile(path, fs).package;
}

}  // namespace vardelm
