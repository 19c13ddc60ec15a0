// Making patch files: the inverse of readPatch. A patch written here reads back,
// through readPatch, to exactly the members' data and entries it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/format/patch_file.h"
#include "core/platform/file_system.h"
#include "core/platform/temporary_file.h"
#include "core/text/bytes.h"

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

// One member of a patch being made: its name in the archive, the file holding its data
// and that file's size as taken before writing (the file is opened, and read in chunks,
// only while the patch is written, so any number of members can be packed), and its
// values.
struct PackMember {
  Text name;
  PlatformPath file;
  int64_t size = 0;
  int32_t valueA = 0;
  int32_t valueB = 0;
};

// The largest payload a patch can carry: its length is a signed 32-bit field.
inline constexpr int64_t kMaxPayloadLength = INT32_MAX;

// The manifest entries of a patch holding the members' data back to back in the given
// order, each pointing at its own data; nullopt when the payload would be longer than
// kMaxPayloadLength. Only the members' sizes are looked at.
std::optional<std::vector<PatchEntry>> entriesOf(const std::vector<PackMember>& members);

// The manifest's text for these entries: one "name|offset|valueA|valueB" line each,
// each followed by CR LF.
Text manifestText(const std::vector<PatchEntry>& entries);

enum class WriteStatus {
  Written,
  BadName,           // an entry's name has a fault; nothing was written
  TooLarge,          // the payload or the entry count does not fit; nothing was written
  CreateFailed,      // no temporary file could be made beside the target
  WriteFailed,       // writing or flushing the temporary file failed
  MemberShrank,      // a member's file ended before its size's worth was copied
  MemberGrew,        // a member's file was longer after its copy than when it was sized
  MemberReadFailed,  // a member's file did not open or a read of it failed
  HoldsJournalMark,  // the payload, from the start up to this member's data, holds the
                     // install journal's mark: no install would take the patch
  ReadBackDiffers,   // the written file does not read back to the package
  ReplaceFailed,     // the temporary file could not be moved onto the target
  TargetExists,      // with ExistingTarget::Keep: a file was at the target by the move
  TargetNotRegular,  // the target is a folder, a FIFO, a device node...: never replaced
};

struct WriteResult {
  WriteStatus status = WriteStatus::Written;
  size_t entry = 0;  // the entry at fault, for BadName, Member... and HoldsJournalMark
  NameFault fault = NameFault::None;  // its fault, for BadName
  // For CreateFailed, WriteFailed, ReplaceFailed and MemberReadFailed: the file call's
  // reason.
  FileFailure failure;
};

// Writes the patch to a new file beside path, copying each member's file in chunks,
// reads it back through readPatch and compares it, chunk by chunk, with the members;
// then moves it onto path, as existing says. Sizes and names are checked before
// anything is written. On any failure path is as it was and no temporary file is left.
// However large the members, a few chunks of their data are in memory at once.
WriteResult writePatchFile(const PlatformPath& path, const std::vector<PackMember>& members,
                           FileSystem& fs = platformFileSystem(),
                           ExistingTarget existing = ExistingTarget::Replace);

}  // namespace vardelm
