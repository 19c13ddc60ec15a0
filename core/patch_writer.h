// Making patch files: the inverse of readPatch. A patch written here reads back,
// through readPatch, to exactly the payload and entries it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/file_system.h"
#include "core/patch_file.h"

namespace vardelm {

// Why a name cannot stand in the manifest. Each of these would change the name, or
// the lines and fields around it, when the patch is read back.
enum class NameFault {
  None,
  Separator,     // a "|" outside a double-byte character
  LineBreak,     // CR LF outside a double-byte character
  ZeroByte,      // a 0x00 anywhere: it ends the manifest
  EndMark,       // a 0x1A outside a double-byte character: it ends the manifest
  CutCharacter,  // the last byte begins a double-byte character: it would take the "|"
};

NameFault manifestNameFault(const Text& name);

// One member of a patch being made: its name in the archive, its data and its values.
struct PackMember {
  Text name;
  Bytes data;
  int32_t valueA = 0;
  int32_t valueB = 0;
};

// The largest payload a patch can carry: its length is a signed 32-bit field.
inline constexpr int64_t kMaxPayloadLength = INT32_MAX;

// Lays the members' data back to back in the given order; each entry points at its
// own data. nullopt when the payload would be longer than kMaxPayloadLength.
std::optional<PatchPackage> packageOf(const std::vector<PackMember>& members);

// The bytes of a patch file holding the package, entries in order, one CR LF after each
// manifest line. The names must be free of faults and the payload within bounds.
Bytes patchFileBytes(const PatchPackage& package);

enum class WriteStatus {
  Written,
  BadName,          // an entry's name has a fault; nothing was written
  TooLarge,         // the payload or the entry count does not fit; nothing was written
  CreateFailed,     // no temporary file could be made beside the target
  WriteFailed,      // writing or flushing the temporary file failed
  ReadBackDiffers,  // the written file does not read back to the package
  ReplaceFailed,    // the temporary file could not be moved onto the target
};

struct WriteResult {
  WriteStatus status = WriteStatus::Written;
  size_t entry = 0;                   // the entry at fault, for BadName
  NameFault fault = NameFault::None;  // its fault, for BadName
};

// Writes the patch to a new file beside path, reads it back through readPatch, then
// moves it onto path. On any failure path is as it was and no temporary file is left.
WriteResult writePatchFile(const PlatformPath& path, const PatchPackage& package,
                           FileSystem& fs = platformFileSystem());

}  // namespace vardelm
