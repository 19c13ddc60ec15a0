// A small Windows program image for the bundle's tests on every platform: its headers,
// two sections and a version resource as a resource compiler writes it, laid out as the
// PE format lays them out; it is never run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/text/bytes.h"

namespace vardelm::test {

struct PeSample {
  std::array<uint16_t, 4> version{1, 0, 0, 0};
  std::string originalFilename = "QuorvelPatcher.exe";
  bool versionResource = true;
  // A COFF symbol table and string table after the sections, as MinGW leaves them.
  bool symbols = false;
};

Bytes peSampleBytes(const PeSample& sample = {});

// The file offset of data directory 4 (security) in peSampleBytes' headers, where
// signing writes the certificate table's offset and size.
inline constexpr size_t kPeSampleSecurityDirectory = 0x40 + 24 + 112 + 4 * 8;

}  // namespace vardelm::test
