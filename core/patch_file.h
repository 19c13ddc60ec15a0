// The patch file: a 112-byte signature, the entry count N, the payload length M,
// M payload bytes, then a code page 936 manifest of "name|offset|valueA|valueB" lines
// separated by CR LF. All integers are 32-bit signed little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/file_span.h"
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
  // The M payload bytes where they lie: from offset 120 of the patch file, which stays
  // open (for reading) as long as the package or a copy of its payload lives. Empty
  // when M is 0 or negative.
  FileSpan payload;
  std::vector<PatchEntry> entries;  // exactly N, in manifest order
  // Whether line N ends with CR LF (true when N is 0). A last line without one may be
  // a file cut inside its last field, which still reads.
  bool lastLineEnded = true;
};

// Reads the header and the whole manifest, and notes where the payload lies without
// reading it; the file is opened for reading only. Fails (nullopt) when it does not
// open, does not start with the signature, ends inside the header's count or length,
// holds fewer than M payload bytes, or its manifest is malformed: a negative N, fewer
// than N lines, or one of the first N lines with fewer than four fields; or when a read
// meets an input/output error.
std::optional<PatchPackage> readPatch(const PlatformPath& path,
                                      FileSystem& fs = platformFileSystem());

// The first count manifest lines as readPatch takes them apart, in one pass over the
// text; nullopt when malformed. *lastLineEnded, when given, says whether line count is
// followed by CR LF.
std::optional<std::vector<PatchEntry>> parseManifest(std::string_view manifest, int32_t count,
                                                     bool* lastLineEnded = nullptr);

}  // namespace vardelm
