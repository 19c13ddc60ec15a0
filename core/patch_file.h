// The patch file: a 112-byte signature, the entry count N, the payload length M,
// M payload bytes, then a code page 936 manifest of "name|offset|valueA|valueB" lines
// separated by CR LF. All integers are 32-bit signed little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/file_system.h"

namespace vardelm {

inline constexpr std::string_view PatchSignature =
    "VHDPATCH V0.1    PATCH PACKAGE FOR THE GAME CLIENT ARCHIVE. "
    "APPLY IT WITH THE PATCH INSTALLER ONLY; DO NOT EDIT.";
static_assert(PatchSignature.size() == 112);

inline constexpr int64_t kPatchHeaderSize = 120;

struct PatchEntry {
  Text name;              // the member's name in the archive, byte for byte
  int32_t payloadOffset;  // where its data starts within the payload
  int32_t valueA;         // copied into the member's index record unchanged
  int32_t valueB;
};

struct PatchPackage {
  Bytes payload;
  std::vector<PatchEntry> entries;  // exactly N, in manifest order
};

// Reads the whole patch; the file is opened for reading only. Fails (nullopt) when it
// does not open, does not start with the signature, or its manifest is malformed: a
// negative N, fewer than N lines, or one of the first N lines with fewer than four
// fields, or a read of it meets an input/output error. Otherwise short or damaged
// data reads as zeros and empty values.
std::optional<PatchPackage> readPatch(const PlatformPath& path,
                                      FileSystem& fs = platformFileSystem());

// The manifest lines of a patch as readPatch takes them apart; nullopt when malformed.
std::optional<std::vector<PatchEntry>> parseManifest(const Text& manifest, int32_t count);

}  // namespace vardelm
