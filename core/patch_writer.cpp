#include "core/patch_writer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace vardelm {

namespace {

void appendInt32(Bytes& out, int32_t value) {
  uint8_t le[4];
  storeInt32(le, value);
  out.insert(out.end(), le, le + 4);
}

void appendText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

bool sameEntries(const std::vector<PatchEntry>& a, const std::vector<PatchEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].payloadOffset != b[i].payloadOffset ||
        a[i].valueA != b[i].valueA || a[i].valueB != b[i].valueB)
      return false;
  }
  return true;
}

// A temporary file in the target's folder under a name of its own of 12 bytes, an 8.3
// name: every folder that can be made has room for one (Windows keeps exactly that much
// below MAX_PATH for a folder's files), so any target that can be created can be packed.
// The folder part of the path is kept byte for byte, whatever separators it uses.
PlatformPath temporaryPath(const PlatformPath& path, int attempt) {
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned mixed = (stamp ^ (counter++ * 0x9E3779B9u) ^ static_cast<unsigned>(attempt));
  char name[16];
  std::snprintf(name, sizeof name, "~vp%05x.tmp", mixed & 0xFFFFFu);
  const size_t folderEnd = path.find_last_of("/\\:");
  return (folderEnd == PlatformPath::npos ? PlatformPath() : path.substr(0, folderEnd + 1)) + name;
}

bool writeAll(File& file, const Bytes& bytes) {
  return file.write(0, bytes.data(), bytes.size()) && file.flush();
}

}  // namespace

NameFault manifestNameFault(const Text& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (b == 0x00) return NameFault::ZeroByte;
    if (isLeadByte(b)) {
      if (i + 1 == name.size()) return NameFault::CutCharacter;
      // readText ends the manifest before a lead byte that a zero follows.
      if (name[i + 1] == '\0') return NameFault::ZeroByte;
      ++i;  // the second byte is part of the character, whatever it is
      continue;
    }
    if (b == '|') return NameFault::Separator;
    if (b == 0x1A) return NameFault::EndMark;
    if (b == '\r' && i + 1 < name.size() && name[i + 1] == '\n') return NameFault::LineBreak;
  }
  return NameFault::None;
}

std::optional<PatchPackage> packageOf(const std::vector<PackMember>& members) {
  int64_t total = 0;
  for (const PackMember& m : members) {
    total += static_cast<int64_t>(m.data.size());
    if (total > kMaxPayloadLength) return std::nullopt;
  }
  PatchPackage package;
  package.payload.reserve(static_cast<size_t>(total));
  package.entries.reserve(members.size());
  for (const PackMember& m : members) {
    package.entries.push_back(
        {m.name, static_cast<int32_t>(package.payload.size()), m.valueA, m.valueB});
    package.payload.insert(package.payload.end(), m.data.begin(), m.data.end());
  }
  return package;
}

Bytes patchFileBytes(const PatchPackage& package) {
  Bytes out(PatchSignature.begin(), PatchSignature.end());
  appendInt32(out, static_cast<int32_t>(package.entries.size()));
  appendInt32(out, static_cast<int32_t>(package.payload.size()));
  out.insert(out.end(), package.payload.begin(), package.payload.end());
  for (const PatchEntry& e : package.entries) {
    appendText(out, e.name);
    appendText(out, "|" + std::to_string(e.payloadOffset) + "|" + std::to_string(e.valueA) + "|" +
                        std::to_string(e.valueB) + "\r\n");
  }
  return out;
}

WriteResult writePatchFile(const PlatformPath& path, const PatchPackage& package, FileSystem& fs) {
  WriteResult result;
  for (size_t j = 0; j < package.entries.size(); ++j) {
    const NameFault fault = manifestNameFault(package.entries[j].name);
    if (fault != NameFault::None) return {WriteStatus::BadName, j, fault};
  }
  if (static_cast<int64_t>(package.payload.size()) > kMaxPayloadLength ||
      package.entries.size() > static_cast<size_t>(INT32_MAX)) {
    result.status = WriteStatus::TooLarge;
    return result;
  }
  const Bytes bytes = patchFileBytes(package);

  PlatformPath temporary;
  std::unique_ptr<File> file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temporary = temporaryPath(path, attempt);
    file = fs.create(temporary);
  }
  if (!file) {
    result.status = WriteStatus::CreateFailed;
    return result;
  }
  const bool written = writeAll(*file, bytes);
  file.reset();  // closed before it is read back or moved (Windows refuses an open file)
  const auto fail = [&](WriteStatus status) {
    static_cast<void>(fs.remove(temporary));  // best effort: the failure stands either way
    result.status = status;
    return result;
  };
  if (!written) return fail(WriteStatus::WriteFailed);

  const auto back = readPatch(temporary, fs);
  if (!back || back->payload != package.payload || !sameEntries(back->entries, package.entries))
    return fail(WriteStatus::ReadBackDiffers);
  if (!fs.replace(temporary, path)) return fail(WriteStatus::ReplaceFailed);
  return result;
}

}  // namespace vardelm
