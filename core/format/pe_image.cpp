#include "core/format/pe_image.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/text/bytes.h"

namespace vardelm {

namespace {

constexpr int64_t kMaxSections = 96;              // the loader's own limit
constexpr int64_t kMaxVersionResource = 1 << 16;  // a version block's length is 16 bits
constexpr uint32_t kVersionType = 16;             // RT_VERSION
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t load32(const uint8_t* p) { return static_cast<uint32_t>(loadInt32(p)); }

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// Reads the file's bytes at fixed offsets; a read past the end is a malformed image,
// a failed read an input/output error.
class Reader {
 public:
  Reader(File& file, int64_t size) : file_(file), size_(size) {}

  // n bytes at offset; nullopt when they are not all in the file or the read failed.
  std::optional<Bytes> at(int64_t offset, int64_t n) {
    if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset) return std::nullopt;
    Bytes bytes(static_cast<size_t>(n));
    if (bytes.empty()) return bytes;
    size_t got = 0;
    if (!file_.read(offset, bytes.data(), bytes.size(), &got)) {
      failed_ = true;
      failure_ = file_.lastFailure();
      return std::nullopt;
    }
    if (got != bytes.size()) return std::nullopt;
    return bytes;
  }
  bool failed() const { return failed_; }
  const FileFailure& failure() const { return failure_; }

 private:
  File& file_;
  int64_t size_;
  bool failed_ = false;
  FileFailure failure_;
};

// The file offset of a relative virtual address, through the section holding it.
std::optional<int64_t> offsetOfRva(const std::vector<Section>& sections, uint32_t rva) {
  for (const Section& s : sections) {
    const uint32_t span = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span &&
        rva - s.virtualAddress < s.rawSize)
      return int64_t{s.rawOffset} + (rva - s.virtualAddress);
  }
  return std::nullopt;
}

// The first entry of a resource directory, or the one with the given id; the offset it
// points at (within the resource section) and whether that is a subdirectory.
struct ResourceEntry {
  uint32_t offset;
  bool directory;
};

std::optional<ResourceEntry> resourceEntry(Reader& in, int64_t sectionStart, uint32_t dirOffset,
                                           std::optional<uint32_t> id) {
  const auto head = in.at(sectionStart + dirOffset, 16);
  if (!head) return std::nullopt;
  const int64_t count = int64_t{load16(head->data() + 12)} + load16(head->data() + 14);
  const auto entries = in.at(sectionStart + dirOffset + 16, count * 8);
  if (!entries) return std::nullopt;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = entries->data() + i * 8;
    const uint32_t name = load32(e);
    const uint32_t target = load32(e + 4);
    if (id && ((name & 0x80000000u) != 0 || name != *id)) continue;
    return ResourceEntry{target & 0x7FFFFFFFu, (target & 0x80000000u) != 0};
  }
  return std::nullopt;
}

// The bytes of the program's version resource (type 16, its first name and language).
std::optional<Bytes> versionResource(Reader& in, const std::vector<Section>& sections,
                                     uint32_t resourceRva) {
  const auto start = offsetOfRva(sections, resourceRva);
  if (!start) return std::nullopt;
  auto entry = resourceEntry(in, *start, 0, kVersionType);
  for (int level = 0; level < 2 && entry && entry->directory; ++level)
    entry = resourceEntry(in, *start, entry->offset, std::nullopt);
  if (!entry || entry->directory) return std::nullopt;
  const auto data = in.at(*start + entry->offset, 16);
  if (!data) return std::nullopt;
  const auto at = offsetOfRva(sections, load32(data->data()));
  const uint32_t size = load32(data->data() + 4);
  if (!at || size > kMaxVersionResource) return std::nullopt;
  return in.at(*at, size);
}

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// One block of a version resource: its key, its value and where its children lie.
struct VersionBlock {
  std::u16string key;
  size_t valueStart = 0;
  size_t valueBytes = 0;
  size_t childrenStart = 0;
  size_t end = 0;
};

std::optional<VersionBlock> versionBlock(const Bytes& data, size_t at, size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  VersionBlock block;
  const size_t length = load16(data.data() + at);
  const size_t valueLength = load16(data.data() + at + 2);
  const bool text = load16(data.data() + at + 4) == 1;
  if (length < 6 || at + length > limit) return std::nullopt;
  block.end = at + length;
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > block.end) return std::nullopt;
    const char16_t c = load16(data.data() + p);
    if (c == 0) break;
    block.key.push_back(c);
  }
  block.valueStart = align4(p + 2);
  block.valueBytes = text ? valueLength * 2 : valueLength;
  if (block.valueStart + block.valueBytes > block.end) {
    // A value that does not fit is none; the children start after the key.
    block.valueBytes = 0;
  }
  block.childrenStart = align4(block.valueStart + block.valueBytes);
  return block;
}

// The text value of the first block under [from, limit) named key, at any depth.
std::optional<std::string> findString(const Bytes& data, size_t from, size_t limit,
                                      const std::u16string& key, int depth) {
  for (size_t at = from; depth < 4 && at < limit;) {
    const auto block = versionBlock(data, at, limit);
    if (!block) return std::nullopt;
    if (block->key == key) {
      std::string value;
      for (size_t p = block->valueStart; p + 2 <= block->valueStart + block->valueBytes; p += 2) {
        const uint16_t c = load16(data.data() + p);
        if (c == 0) break;
        value.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      }
      return value;
    }
    if (auto found = findString(data, block->childrenStart, block->end, key, depth + 1))
      return found;
    at = align4(block->end);
  }
  return std::nullopt;
}

void readVersion(const Bytes& data, PeImage& image) {
  const auto root = versionBlock(data, 0, data.size());
  if (!root || root->key != u"VS_VERSION_INFO" || root->valueBytes < 16) return;
  const uint8_t* fixed = data.data() + root->valueStart;
  if (load32(fixed) != kFixedFileInfoSignature) return;
  const uint32_t ms = load32(fixed + 8);
  const uint32_t ls = load32(fixed + 12);
  image.hasVersion = true;
  image.fileVersion = {static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                       static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
  image.originalFilename =
      findString(data, root->childrenStart, root->end, u"OriginalFilename", 0).value_or("");
}

}  // namespace

PeRead readPeImage(File& file) {
  PeRead read;
  int64_t size = 0;
  if (!file.size(&size)) {
    read.status = PeStatus::ReadError;
    read.failure = file.lastFailure();
    return read;
  }
  Reader in(file, size);
  const auto notImage = [&] {
    read.status = in.failed() ? PeStatus::ReadError : PeStatus::NotImage;
    read.failure = in.failure();
    return read;
  };
  const auto cutShort = [&] {
    read.status = PeStatus::CutShort;
    return read;
  };
  const auto dos = in.at(0, 64);
  if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return notImage();
  const int64_t pe = load32(dos->data() + 0x3C);
  const auto coff = in.at(pe, 24);
  if (!coff || load32(coff->data()) != 0x00004550u) return notImage();  // "PE\0\0"
  const int64_t sectionCount = load16(coff->data() + 6);
  const uint32_t symbolTable = load32(coff->data() + 12);
  const uint32_t symbolCount = load32(coff->data() + 16);
  const int64_t optionalSize = load16(coff->data() + 20);
  if (sectionCount == 0 || sectionCount > kMaxSections) return notImage();
  const auto optional = in.at(pe + 24, optionalSize);
  if (!optional || optionalSize < 2) return notImage();
  const uint16_t magic = load16(optional->data());
  // The data directories follow the fields that differ between PE32 and PE32+.
  const int64_t directories = magic == 0x20b ? 112 : magic == 0x10b ? 96 : -1;
  if (directories < 0 || optionalSize < directories) return notImage();
  const int64_t directoryCount = std::min<int64_t>(load32(optional->data() + directories - 4),
                                                   (optionalSize - directories) / 8);
  const auto directory = [&](int64_t k, uint32_t* address, uint32_t* length) {
    *address = 0;
    *length = 0;
    if (k >= directoryCount) return;
    *address = load32(optional->data() + directories + k * 8);
    *length = load32(optional->data() + directories + k * 8 + 4);
  };

  const auto table = in.at(pe + 24 + optionalSize, sectionCount * 40);
  if (!table) return notImage();
  std::vector<Section> sections;
  int64_t end = 0;
  for (int64_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = table->data() + i * 40;
    const Section section{load32(s + 12), load32(s + 8), load32(s + 16), load32(s + 20)};
    if (section.rawSize > 0) {
      const int64_t sectionEnd = int64_t{section.rawOffset} + section.rawSize;
      if (sectionEnd > size) return cutShort();
      end = std::max(end, sectionEnd);
    }
    sections.push_back(section);
  }
  if (symbolTable != 0) {
    // The string table follows the symbols; its first four bytes give its length.
    const int64_t strings = int64_t{symbolTable} + int64_t{symbolCount} * 18;
    const auto length = in.at(strings, 4);
    if (!length) return in.failed() ? notImage() : cutShort();
    const int64_t tableEnd = strings + load32(length->data());
    if (tableEnd > size) return cutShort();
    end = std::max(end, tableEnd);
  }
  read.image.imageEnd = end;

  uint32_t certificate = 0;
  uint32_t certificateSize = 0;
  directory(4, &certificate, &certificateSize);  // a file offset, not an address
  read.image.certificateOffset = certificate;
  read.image.certificateSize = certificateSize;

  uint32_t resources = 0;
  uint32_t resourcesSize = 0;
  directory(2, &resources, &resourcesSize);
  if (resources != 0) {
    if (const auto version = versionResource(in, sections, resources))
      readVersion(*version, read.image);
  }
  if (in.failed()) return notImage();
  read.status = PeStatus::Image;
  return read;
}

}  // namespace vardelm
