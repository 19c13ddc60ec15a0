// The bodies of the fuzz targets, apart from libFuzzer's entry points, so that a plain
// test binary can replay the corpus through them. Each returns what it found wrong,
// or the empty string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vardelm::fuzz {

// Input: a patch file; when the first byte is odd, the rest with the signature put
// in front (so the fuzzer spends its time past the signature).
std::string checkReadPatch(const uint8_t* data, size_t size);

// Input: a fault to inject (kind, operation number; or a power cut at a flush, sectors
// kept or dropped), a flag byte, an archive of a length given by two bytes, and a
// patch body that follows the signature. Installs in memory and checks the archive's
// bytes, the result and the progress reports, then installs again without faults and
// checks that this completes the install.
std::string checkInstall(const uint8_t* data, size_t size);

// Input: a file handed to inspect or install, a bundle or not. A bundle found must lie
// inside the file with a checksum that holds, and its patch inside the bundle; a file
// that is no bundle must read exactly as a patch file.
std::string checkBundle(const uint8_t* data, size_t size);

}  // namespace vardelm::fuzz
