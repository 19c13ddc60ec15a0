// A bundle: QuorvelPatcher.exe carrying one patch, so that players get one file: the
// program's bytes unchanged, a header, the patch, a footer; byte by byte in
// docs/FORMATS.md, "The bundle".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/format/checksum.h"
#include "core/format/patch_file.h"
#include "core/format/pe_image.h"
#include "core/platform/file_system.h"
#include "core/platform/temporary_file.h"
#include "core/text/bytes.h"

namespace vardelm {

inline constexpr std::string_view kBundleHeaderMagic = "VardelmBundle\r\n\x1A";
inline constexpr std::string_view kBundleFooterMagic = "VardelmBundleEnd";
static_assert(kBundleHeaderMagic.size() == 16 && kBundleFooterMagic.size() == 16);
inline constexpr int64_t kBundleHeaderSize = 40;
inline constexpr int64_t kBundleFooterSize = 24;
// Authenticode starts the certificate table on an 8-byte boundary.
inline constexpr int64_t kMaxCertificatePadding = 7;

Bytes bundleHeader(int64_t patchLength, const ChecksumBytes& checksum);
Bytes bundleFooter(int64_t headerOffset);

enum class BundleState {
  None,              // a plain program, or no program at all (a .patch file)
  Whole,             // header, footer and (once checked) checksum hold
  CutShort,          // a header at the image's end, but no footer that matches it
  ChecksumMismatch,  // header and footer hold, the patch's bytes do not
  ReadError,         // a read of the file failed
};

struct BundleLocation {
  BundleState state = BundleState::None;
  int64_t headerOffset = 0;  // the image's end
  int64_t patchOffset = 0;
  int64_t patchLength = 0;
  ChecksumBytes checksum{};  // as the header states it
  FileFailure failure;       // for ReadError
};

// Where a bundle lies in the file: Whole (not yet checked), CutShort, None or ReadError.
// Reads the headers and the few bytes around the footer only.
BundleLocation locateBundle(File& file);

// Streams the patch's bytes through the checksum, in chunks: Whole, ChecksumMismatch,
// CutShort (the file shrank meanwhile) or ReadError.
BundleState checkBundle(File& file, const BundleLocation& where);

// A patch file or a bundle, as inspect, install and the window take either.
struct PatchSource {
  BundleLocation bundle;  // state None for a patch file
  // The patch: for a bundle, read from its window once the checksum holds; refused as
  // BundleDamaged when the bundle is cut short or its checksum fails.
  PatchRead patch;
};

// The one entry for reading a patch above the format layer: a file that is no bundle is
// read as a patch file (refused as patch_file.h's PatchRefusal says), a whole bundle's
// patch from its window, a damaged bundle refused as BundleDamaged.
PatchSource readPatchOrBundle(const PlatformPath& path, FileSystem& fs = platformFileSystem());

// Whether the file at path starts a bundle (Whole or damaged), from its headers alone:
// the window asks it of its own program at start.
bool carriesBundle(const PlatformPath& path, FileSystem& fs = platformFileSystem());

// Why an installer cannot be made into a bundle.
enum class InstallerFault {
  None,
  NotProgram,    // not a Windows program
  NotPatcher,    // its version resource names another program
  OtherVersion,  // a QuorvelPatcher.exe of another version
  HasBundle,     // it carries a bundle (whole or not) already
  Signed,        // it has a certificate table: data after it would break the signature
  TrailingData,  // bytes follow its image, where the header must stand
  ReadError,
};

// Checks the installer: a plain, unsigned QuorvelPatcher.exe whose file version is
// version (major, minor, patch). *image gets its layout.
InstallerFault checkInstaller(File& installer, const std::array<uint16_t, 3>& version,
                              PeImage* image, FileFailure* failure);

enum class BundleWriteStatus {
  Written,
  CreateFailed,           // no temporary file could be made beside the output
  WriteFailed,            // writing or flushing it failed
  InstallerReadFailed,    // the installer shrank or failed to read while it was copied
  PatchReadFailed,        // the patch did not open, shrank or failed to read while copied
  PatchHoldsJournalMark,  // the patch's payload, as copied, holds the install journal's
                          // mark: no install would take it
  ReplaceFailed,          // the temporary file could not be moved onto the output
  TargetExists,           // with ExistingTarget::Keep: a file was at the output by the move
  TargetNotRegular,       // the output is a folder, a FIFO, a device node...: never replaced
};

struct BundleWriteResult {
  BundleWriteStatus status = BundleWriteStatus::Written;
  FileFailure failure;
  int64_t patchLength = 0;
  ChecksumBytes checksum{};
};

// Writes installer's first installerLength bytes (its image), the header, the patch's
// bytes and the footer to a new file beside output, computing the checksum over the very
// bytes written, then moves it onto output. On any failure output is as it was and no
// temporary file is left. With ExistingTarget::Keep the move refuses a file at output,
// even one made there while the bundle was written.
BundleWriteResult writeBundle(const PlatformPath& output, File& installer, int64_t installerLength,
                              const PlatformPath& patch, FileSystem& fs = platformFileSystem(),
                              ExistingTarget existing = ExistingTarget::Replace);

}  // namespace vardelm
