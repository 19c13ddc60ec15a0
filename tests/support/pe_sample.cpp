/*
 * Builds a small 64-bit PE image in memory: headers, a code section and a resource section,
 * optionally followed by COFF symbols. The resource data is made from the inside out: version
 * strings become nested blocks, the blocks go behind a three-level resource directory, and
 * peSampleBytes pads the result and places it after the headers and code. The put helpers patch
 * bytes that already exist, so a buffer is sized before its fields are filled.
 */
#include "tests/support/pe_sample.h"

#include <string>
#include <vector>

namespace vardelm::test {

namespace {

// Little-endian, overwriting in place: b must already hold at + 2 bytes.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

void pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

void appendUtf16(Bytes& b, const std::string& ascii) {
  for (char c : ascii) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
}

// One block of a version resource: length, value length, type, key, value, children.
Bytes versionBlock(const std::string& key, const Bytes& value, bool text,
                   const std::vector<Bytes>& children) {
  // The six header bytes are reserved now and filled last, when the length is known. Padding
  // counts from this block's own start, which still holds once nested, as each child starts on a
  // multiple of 4.
  Bytes b(6, 0);
  appendUtf16(b, key);
  pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  put16(b, 0, static_cast<uint32_t>(b.size()));
  // Text values are counted in UTF-16 units, binary ones in bytes: "x" takes 4 bytes with its
  // terminator, so 2.
  put16(b, 2, static_cast<uint32_t>(text ? value.size() / 2 : value.size()));
  put16(b, 4, text ? 1 : 0);
  return b;
}

Bytes stringValue(const std::string& key, const std::string& value) {
  Bytes v;
  appendUtf16(v, value);
  return versionBlock(key, v, true, {});
}

Bytes versionInfo(const PeSample& s) {
  Bytes fixed(52, 0);
  put32(fixed, 0, 0xFEEF04BD);
  put32(fixed, 4, 0x00010000);
  put32(fixed, 8, uint32_t{s.version[0]} << 16 | s.version[1]);
  put32(fixed, 12, uint32_t{s.version[2]} << 16 | s.version[3]);
  const Bytes table = versionBlock(
      "080404b0", {}, true,
      {stringValue("CompanyName", "Quorvel"), stringValue("FileVersion", "x"),
       stringValue("OriginalFilename", s.originalFilename), stringValue("ProductName", "Quorvel")});
  const Bytes strings = versionBlock("StringFileInfo", {}, true, {table});
  Bytes translation(4, 0);
  // Must agree with the string table's key: 080404b0 is 0x0804 followed by 0x04b0, which is 1200.
  put16(translation, 0, 0x0804);
  put16(translation, 2, 1200);
  const Bytes vars =
      versionBlock("VarFileInfo", {}, true, {versionBlock("Translation", translation, false, {})});
  return versionBlock("VS_VERSION_INFO", fixed, false, {strings, vars});
}

constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kResourceRva = 0x2000;

// The resource section: type 16, name 1, language 0x804, then the version block.
Bytes resourceSection(const PeSample& s) {
  Bytes b(88, 0);
  put16(b, 14, 1);  // root: one id entry
  put32(b, 16, 16);
  // The high bit marks an offset to a further directory; the language entry leaves it clear, so
  // its 72 leads to the data entry.
  put32(b, 20, 0x80000000u | 24);
  put16(b, 24 + 14, 1);
  put32(b, 24 + 16, 1);
  put32(b, 24 + 20, 0x80000000u | 48);
  put16(b, 48 + 14, 1);
  put32(b, 48 + 16, 0x804);
  put32(b, 48 + 20, 72);
  const Bytes version = versionInfo(s);
  // An address in the loaded image, unlike the offsets above, which count from the section's
  // start: 0x2000 + 88 = 0x2058.
  put32(b, 72, kResourceRva + 88);
  put32(b, 76, static_cast<uint32_t>(version.size()));
  b.insert(b.end(), version.begin(), version.end());
  return b;
}

size_t alignTo(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

Bytes peSampleBytes(const PeSample& s) {
  constexpr size_t kPe = 0x40;
  constexpr size_t kOptional = 240;
  Bytes resources = s.versionResource ? resourceSection(s) : Bytes(16, 0);
  resources.resize(alignTo(resources.size(), 0x200), 0);
  Bytes file(0x200, 0);
  file[0] = 'M';
  file[1] = 'Z';
  put32(file, 0x3C, kPe);
  put32(file, kPe, 0x00004550);  // "PE\0\0"
  put16(file, kPe + 4, 0x8664);
  put16(file, kPe + 6, 2);
  put16(file, kPe + 20, kOptional);
  put16(file, kPe + 22, 0x0022);
  const size_t opt = kPe + 24;
  put16(file, opt, 0x20b);
  put32(file, opt + 32, 0x1000);  // section alignment
  put32(file, opt + 36, 0x200);   // file alignment
  put32(file, opt + 108, 16);     // data directories
  if (s.versionResource) {
    // Data directories take 8 bytes each and number 2 is the resource one; without a version it
    // stays zero.
    put32(file, opt + 112 + 2 * 8, kResourceRva);
    put32(file, opt + 112 + 2 * 8 + 4, static_cast<uint32_t>(resources.size()));
  }
  const size_t table = opt + kOptional;
  const auto section = [&](size_t k, const char* name, uint32_t rva, size_t size, size_t raw) {
    const size_t at = table + k * 40;
    for (size_t i = 0; name[i] != 0; ++i) file[at + i] = static_cast<uint8_t>(name[i]);
    put32(file, at + 8, static_cast<uint32_t>(size));
    put32(file, at + 12, rva);
    put32(file, at + 16, static_cast<uint32_t>(size));
    put32(file, at + 20, static_cast<uint32_t>(raw));
  };
  section(0, ".text", kTextRva, 0x200, 0x200);
  section(1, ".rsrc", kResourceRva, resources.size(), 0x400);
  Bytes text(0x200, 0xC3);
  file.insert(file.end(), text.begin(), text.end());
  file.insert(file.end(), resources.begin(), resources.end());
  if (s.symbols) {
    // Taken before the symbols are appended, so it points at the first one. The string table must
    // follow them directly, and its length counts its own four bytes: 4 + 21 = 25.
    put32(file, kPe + 12, static_cast<uint32_t>(file.size()));
    put32(file, kPe + 16, 3);
    file.insert(file.end(), 3 * 18, 0x55);
    Bytes strings(4, 0);
    const std::string names("symbol_one\0symbol_two", 21);
    strings.insert(strings.end(), names.begin(), names.end());
    put32(strings, 0, static_cast<uint32_t>(strings.size()));
    file.insert(file.end(), strings.begin(), strings.end());
  }
  return file;
}

}  // namespace vardelm::test
