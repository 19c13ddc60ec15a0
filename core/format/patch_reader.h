// The patch reader's own entries, beneath readPatchOrBundle (core/format/bundle.h), the
// one entry for the rest of the program, which takes a bundle wherever a patch goes.
// Only the format layer reads with these (a bundle's window, the writer's check of what
// it wrote), and the tests; the mark below holds the rest of the product to
// readPatchOrBundle (scripts/check-layers.sh).
// IWYU pragma: private, include "core/format/bundle.h"
#pragma once

#include <memory>
#include <optional>

#include "core/format/patch_file.h"
#include "core/platform/file_system.h"

namespace vardelm {

// Reads the header and the whole manifest, and notes where the payload lies without
// reading it; the file is opened for reading only. Refused when it does not open, does
// not start with the signature, ends inside the header's count or length, holds fewer
// than M payload bytes, or its manifest is malformed: a negative N, fewer than N lines,
// one of the first N lines with fewer than four fields, or an entry whose offset lies
// outside the payload (below 0 or past max(M, 0)); or when a read meets an input/output
// error.
PatchRead readPatchFile(const PlatformPath& path, FileSystem& fs = platformFileSystem());

// The same for a patch that lies in a window of an open file: length bytes from offset
// (to the file's end when length is negative), as a bundle carries one. The payload is
// left where it lies in that file, as from a patch file of its own.
PatchRead readPatchWindow(std::shared_ptr<File> file, int64_t offset, int64_t length);

// readPatchFile's package; nullopt when it was refused.
std::optional<PatchPackage> readPatch(const PlatformPath& path,
                                      FileSystem& fs = platformFileSystem());

}  // namespace vardelm
