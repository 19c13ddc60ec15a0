#include "core/format/patch_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/format/journal_layout.h"
#include "core/format/patch_reader.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_span.h"
#include "core/text/text.h"

namespace vardelm {

namespace {

void appendInt32(Bytes& out, int32_t value) {
  uint8_t le[4];
  storeInt32(le, value);
  out.insert(out.end(), le, le + 4);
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

std::optional<std::vector<PatchEntry>> entriesOf(const std::vector<PackMember>& members) {
  std::vector<PatchEntry> entries;
  entries.reserve(members.size());
  int64_t total = 0;
  for (const PackMember& m : members) {
    if (m.size < 0 || total + m.size > kMaxPayloadLength) return std::nullopt;
    entries.push_back({m.name, static_cast<int32_t>(total), m.valueA, m.valueB});
    total += m.size;
  }
  return entries;
}

Text manifestText(const std::vector<PatchEntry>& entries) {
  Text out;
  for (const PatchEntry& e : entries) {
    out += e.name;
    out += "|" + std::to_string(e.payloadOffset) + "|" + std::to_string(e.valueA) + "|" +
           std::to_string(e.valueB) + "\r\n";
  }
  return out;
}

namespace {

// The member's data where it lies, or nullopt when its file does not open.
std::optional<FileSpan> memberData(const PackMember& m, FileSystem& fs) {
  std::shared_ptr<File> file = m.file.empty() ? nullptr : fs.open(m.file, OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  return FileSpan(std::move(file), 0, m.size);
}

// Writes the header, each member's data and the manifest, then flushes.
WriteResult writeContents(FileHandle& out, const std::vector<PackMember>& members,
                          const std::vector<PatchEntry>& entries, int64_t payloadLength,
                          FileSystem& fs) {
  WriteResult result;
  Bytes header(kPatchSignature.begin(), kPatchSignature.end());
  appendInt32(header, static_cast<int32_t>(entries.size()));
  appendInt32(header, static_cast<int32_t>(payloadLength));
  result.status = WriteStatus::WriteFailed;
  const auto writeFailed = [&] {
    result.failure = out.failure();
    return result;
  };
  if (!out.writeBytes(header)) return writeFailed();
  // The payload is one run for the install's copy, which refuses it if it holds the
  // journal's mark anywhere, across two members' data too: one scan over all of it, in
  // the bytes as they are written.
  RefusedScan mark(RefusedBytes{kJournalMark, {}});
  for (size_t j = 0; j < members.size(); ++j) {
    const PackMember& m = members[j];
    const std::shared_ptr<File> file =
        m.file.empty() ? nullptr : fs.open(m.file, OpenMode::ReadOnly);
    if (!file) return {WriteStatus::MemberReadFailed, j, NameFault::None, fs.lastFailure()};
    const FileSpan data(file, 0, m.size);
    int64_t sizeAfter = 0;
    switch (copySpan(data, out, mark)) {
      case CopyStatus::Copied:
        // A member that grew meanwhile is not the file that was sized: its copy would
        // be cut to the old size without a word.
        if (!file->size(&sizeAfter))
          return {WriteStatus::MemberReadFailed, j, NameFault::None, file->lastFailure()};
        if (sizeAfter > m.size) return {WriteStatus::MemberGrew, j, NameFault::None, {}};
        if (sizeAfter < m.size) return {WriteStatus::MemberShrank, j, NameFault::None, {}};
        continue;
      case CopyStatus::SourceShrank:
        return {WriteStatus::MemberShrank, j, NameFault::None, {}};
      case CopyStatus::SourceReadFailed:
        return {WriteStatus::MemberReadFailed, j, NameFault::None, data.failure()};
      case CopyStatus::SourceRefused:
        return {WriteStatus::HoldsJournalMark, j, NameFault::None, {}};
      case CopyStatus::WriteFailed:
        return writeFailed();
    }
  }
  const Text manifest = manifestText(entries);
  if (!out.writeBytes(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()) ||
      !out.flush())
    return writeFailed();
  result.status = WriteStatus::Written;
  return result;
}

// Whether the written payload holds the members' data, compared a chunk at a time.
bool payloadMatches(const FileSpan& written, const std::vector<PackMember>& members,
                    FileSystem& fs) {
  std::unique_ptr<uint8_t[]> mine(new (std::nothrow) uint8_t[kSpanChunk]);
  std::unique_ptr<uint8_t[]> theirs(new (std::nothrow) uint8_t[kSpanChunk]);
  if (!mine || !theirs) return false;
  int64_t at = 0;
  for (const PackMember& m : members) {
    const auto data = memberData(m, fs);
    if (!data) return false;
    for (int64_t done = 0; done < m.size;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(m.size - done, kSpanChunk));
      if (written.read(at + done, mine.get(), n) != SpanRead::Whole ||
          data->read(done, theirs.get(), n) != SpanRead::Whole ||
          std::memcmp(mine.get(), theirs.get(), n) != 0)
        return false;
      done += static_cast<int64_t>(n);
    }
    at += m.size;
  }
  return true;
}

}  // namespace

WriteResult writePatchFile(const PlatformPath& path, const std::vector<PackMember>& members,
                           FileSystem& fs, ExistingTarget existing) {
  WriteResult result;
  for (size_t j = 0; j < members.size(); ++j) {
    const NameFault fault = manifestNameFault(members[j].name);
    if (fault != NameFault::None) return {WriteStatus::BadName, j, fault, {}};
  }
  const auto entries = entriesOf(members);
  if (!entries || members.size() > static_cast<size_t>(INT32_MAX)) {
    result.status = WriteStatus::TooLarge;
    return result;
  }
  const int64_t payloadLength =
      entries->empty() ? 0 : entries->back().payloadOffset + members.back().size;

  TemporaryFile temporary(path, fs);
  if (!temporary.created()) {
    result.status = WriteStatus::CreateFailed;
    result.failure = temporary.failure();
    return result;
  }
  WriteResult written;
  {
    FileHandle out(temporary.takeFile());
    written = writeContents(out, members, *entries, payloadLength, fs);
  }  // closed before it is read back or moved (Windows refuses an open file)
  if (written.status != WriteStatus::Written) return written;

  bool same = false;
  {
    const auto back = readPatch(temporary.path(), fs);
    same = back && back->lastLineEnded && sameEntries(back->entries, *entries) &&
           back->payload.size() == payloadLength && payloadMatches(back->payload, members, fs);
  }  // the read-back's file is closed before the move
  if (!same) return {WriteStatus::ReadBackDiffers, 0, NameFault::None, {}};
  switch (temporary.keep(existing)) {
    case KeepStatus::Kept:
      break;
    case KeepStatus::TargetExists:
      return {WriteStatus::TargetExists, 0, NameFault::None, temporary.failure()};
    case KeepStatus::NotRegular:
      return {WriteStatus::TargetNotRegular, 0, NameFault::None, {}};
    case KeepStatus::Failed:
      return {WriteStatus::ReplaceFailed, 0, NameFault::None, temporary.failure()};
  }
  return result;
}

}  // namespace vardelm
