// Which records an install rewrites: one scan of the archive's index, without writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/format/archive_format.h"
#include "core/format/patch_file.h"
#include "core/install/keyed_hash.h"
#include "core/platform/file_handle.h"

namespace vardelm {

// One record the install rewrites (records counted from 0, entries too), with its field's
// bytes as the archive holds them before the install (the journal keeps the new ones:
// nothing puts these back; they tell what the install would change).
struct RecordRewrite {
  int32_t record;
  int32_t entry;
  std::array<uint8_t, kRecordFieldSize> currentField;
};

struct InstallPlan {
  int64_t archiveLength = -1;
  int32_t entryCount = 0;               // E as the archive states it
  std::vector<RecordRewrite> rewrites;  // in index order
  bool scanStopped = false;             // the scan ended once as many records as entries matched
  bool readFailed = false;
  // A planned record's new field spells the journal's mark with its record's bytes
  // (fieldMakesMark): found while scanning, refused at its place in the admission.
  bool newFieldMakesMark = false;
};

// The field the install stores for entry in an archive of archiveLength bytes: L + the
// entry's offset as its low 32 bits (the admission refuses one that does not fit), then
// the entry's two values.
std::array<uint8_t, kRecordFieldSize> newField(int64_t archiveLength, const PatchEntry& entry);

// The first entry of each name, found by name: open addressing with linear probing over
// 32-bit entry numbers (4 bytes a slot, at most half the slots used), hashed with the
// keyed hash so that names chosen to collide cost no more than any others.
class FirstEntries {
 public:
  explicit FirstEntries(const std::vector<PatchEntry>& entries);
  // The first entry of this name, or -1.
  int32_t find(std::string_view name) const;

 private:
  // The slot that holds the name's first entry, or the empty one where it would go.
  size_t probe(std::string_view name) const;

  const std::vector<PatchEntry>& entries_;
  KeyedHash hash_;
  std::vector<uint32_t> slots_;  // entry number + 1; 0 is empty
};

// A record matches the first manifest entry of the same name; the scan stops once N
// records matched, or at the first record not wholly inside the archive. Each planned
// record's new field is checked for the mark in the scan's own bytes: no read of its own.
InstallPlan planInstall(FileHandle& archive, const std::vector<PatchEntry>& entries);

}  // namespace vardelm
