// The patch file: the signature, the entry count N, the payload length M, M payload
// bytes, then the manifest; byte by byte in docs/FORMATS.md, "The patch".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/file_span.h"
#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm {

inline constexpr std::string_view kPatchSignature =
    "VHDPATCH V0.1    PATCH PACKAGE FOR THE GAME CLIENT ARCHIVE. "
    "APPLY IT WITH THE PATCH INSTALLER ONLY; DO NOT EDIT.";
static_assert(kPatchSignature.size() == 112);

inline constexpr int64_t kPatchHeaderSize = 120;

// A manifest entry. Its name is a view: into the package's `names` for a package read
// from a file (one block for all names, not one allocation a name), else into whatever
// its maker keeps alive as long as the entry.
struct PatchEntry {
  std::string_view name;  // the member's name in the archive, byte for byte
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
  // The manifest's text, which the entries' names view, for a package read from a file;
  // copies share it.
  std::shared_ptr<const Text> names = nullptr;
};

// Why a patch was refused (readPatchOrBundle, bundle.h).
enum class PatchRefusal {
  None,
  NotOpened,        // the file did not open for reading
  NoSignature,      // it does not start with the signature
  HeaderCutShort,   // it ends inside the count or the payload length
  NegativeCount,    // N is negative
  PayloadCutShort,  // it holds fewer than M payload bytes
  TooFewLines,      // the manifest has fewer than N lines
  TooFewFields,     // one of the first N lines has fewer than four fields
  // An entry's offset, as read (cut to 32 bits), is negative or past the payload's end:
  // its record would point before the payload or past the archive's end. An offset
  // equal to the payload's length (an empty member at the end) is inside.
  OffsetOutsidePayload,
  ReadError,      // a read met an input/output error (or no memory was had)
  BundleDamaged,  // a bundle cut short or damaged: its footer or checksum does not hold
};

// A patch as far as it was read, and why it was refused if it was.
struct PatchRead {
  std::optional<PatchPackage> package;  // set exactly when refusal is None
  PatchRefusal refusal = PatchRefusal::None;
  // The header as stated, once it was read whole.
  int32_t entryCount = 0;
  int32_t payloadLength = 0;
  int64_t fileSize = -1;    // for HeaderCutShort and PayloadCutShort
  int32_t linesFound = 0;   // for TooFewLines: the manifest's lines, fewer than N
  int32_t faultyLine = 0;   // for TooFewFields: its number, from 1
  int32_t faultyEntry = 0;  // for OffsetOutsidePayload: the first such entry, from 0
  // For OffsetOutsidePayload: the entries as parsed, so a tool can show them all, and the
  // manifest's text their names view.
  std::vector<PatchEntry> entries;
  std::shared_ptr<const Text> names = nullptr;
  FileFailure failure;  // for NotOpened and ReadError: the file call's reason
};

// Where parseManifest found a manifest malformed.
struct ManifestFault {
  PatchRefusal refusal = PatchRefusal::None;  // NegativeCount, TooFewLines or TooFewFields
  int32_t linesFound = 0;
  int32_t faultyLine = 0;  // from 1
};

// The first count manifest lines as the reader takes them apart, in one pass over the
// text; nullopt when malformed, and then *fault (when given) says where. *lastLineEnded,
// when given, says whether line count is followed by CR LF. The names view manifest,
// which must outlive them.
std::optional<std::vector<PatchEntry>> parseManifest(std::string_view manifest, int32_t count,
                                                     bool* lastLineEnded = nullptr,
                                                     ManifestFault* fault = nullptr);

}  // namespace vardelm
