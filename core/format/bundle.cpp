#include "core/format/bundle.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/format/journal_layout.h"
#include "core/format/patch_reader.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_span.h"

namespace vardelm {

namespace {

bool startsWith(const uint8_t* bytes, size_t n, std::string_view magic) {
  return n >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

// n bytes at offset; false on a read error, *got says how many arrived.
bool readAt(File& file, int64_t offset, uint8_t* buf, size_t n, size_t* got) {
  *got = 0;
  return n == 0 || file.read(offset, buf, n, got);
}

// The footer that names headerOffset and ends at end, when it is there.
bool footerAt(File& file, int64_t end, int64_t headerOffset, bool* failed) {
  if (end - kBundleFooterSize < headerOffset + kBundleHeaderSize) return false;
  uint8_t footer[kBundleFooterSize];
  size_t got = 0;
  if (!readAt(file, end - kBundleFooterSize, footer, sizeof footer, &got)) {
    *failed = true;
    return false;
  }
  return got == sizeof footer && startsWith(footer, got, kBundleFooterMagic) &&
         loadInt64(footer + kBundleFooterMagic.size()) == headerOffset;
}

}  // namespace

Bytes bundleHeader(int64_t patchLength, const ChecksumBytes& checksum) {
  Bytes header(kBundleHeaderMagic.begin(), kBundleHeaderMagic.end());
  header.resize(kBundleHeaderSize);
  storeInt64(header.data() + 16, patchLength);
  std::copy(checksum.begin(), checksum.end(), header.begin() + 24);
  return header;
}

Bytes bundleFooter(int64_t headerOffset) {
  Bytes footer(kBundleFooterMagic.begin(), kBundleFooterMagic.end());
  footer.resize(kBundleFooterSize);
  storeInt64(footer.data() + 16, headerOffset);
  return footer;
}

BundleLocation locateBundle(File& file) {
  BundleLocation where;
  const auto readError = [&] {
    where.state = BundleState::ReadError;
    where.failure = file.lastFailure();
    return where;
  };
  const PeRead pe = readPeImage(file);
  switch (pe.status) {
    case PeStatus::Image:
      break;
    case PeStatus::NotImage:
      return where;
    // A program cut inside its own part: a bundle's download cut short, as far as anyone
    // can tell, and no patch file either.
    case PeStatus::CutShort:
      where.state = BundleState::CutShort;
      return where;
    case PeStatus::ReadError:
      where.state = BundleState::ReadError;
      where.failure = pe.failure;
      return where;
  }
  int64_t size = 0;
  if (!file.size(&size)) return readError();
  const int64_t start = pe.image.imageEnd;
  uint8_t header[kBundleHeaderSize];
  size_t got = 0;
  const auto headerBytes =
      static_cast<size_t>(std::clamp<int64_t>(size - start, 0, kBundleHeaderSize));
  if (!readAt(file, start, header, headerBytes, &got)) return readError();
  // A plain program ends with its image, or with its certificate table; a header cut
  // inside its magic is still the start of a bundle.
  const size_t magicBytes = std::min(got, kBundleHeaderMagic.size());
  if (got == 0 || std::memcmp(header, kBundleHeaderMagic.data(), magicBytes) != 0) return where;
  where.headerOffset = start;
  where.state = BundleState::CutShort;
  if (got < sizeof header) return where;
  where.patchOffset = start + kBundleHeaderSize;
  where.patchLength = loadInt64(header + 16);
  std::copy(header + 24, header + 40, where.checksum.begin());
  if (where.patchLength < 0 || where.patchLength > size) return where;

  // The footer ends the file, or stands before the certificate table and its padding.
  bool failed = false;
  bool found = footerAt(file, size, start, &failed);
  const int64_t certificate = pe.image.certificateOffset;
  for (int64_t pad = 0;
       !found && !failed && certificate > 0 && certificate <= size && pad <= kMaxCertificatePadding;
       ++pad) {
    uint8_t padding[kMaxCertificatePadding] = {};
    if (!readAt(file, certificate - pad, padding, static_cast<size_t>(pad), &got)) {
      failed = true;
      break;
    }
    if (got != static_cast<size_t>(pad) ||
        std::any_of(padding, padding + pad, [](uint8_t b) { return b != 0; }))
      break;
    found = footerAt(file, certificate - pad, start, &failed);
    if (found) size = certificate - pad;
  }
  if (failed) return readError();
  // The footer must close exactly the patch the header announces.
  if (!found || size - kBundleFooterSize != where.patchOffset + where.patchLength) return where;
  where.state = BundleState::Whole;
  return where;
}

BundleState checkBundle(File& file, const BundleLocation& where) {
  Checksum checksum;
  switch (readChunks(file, where.patchOffset, where.patchLength,
                     [&checksum](const uint8_t* bytes, size_t n) {
                       checksum.update(bytes, n);
                       return true;
                     })) {
    case ChunkRead::Whole:
    case ChunkRead::Stopped:
      break;
    case ChunkRead::Short:
      return BundleState::CutShort;
    case ChunkRead::Failed:
    case ChunkRead::NoBuffer:
      return BundleState::ReadError;
  }
  return checksum.finish() == where.checksum ? BundleState::Whole : BundleState::ChecksumMismatch;
}

PatchSource readPatchOrBundle(const PlatformPath& path, FileSystem& fs) {
  PatchSource source;
  std::shared_ptr<File> file = path.empty() ? nullptr : fs.open(path, OpenMode::ReadOnly);
  if (!file) {
    // The reader's own refusal (an empty path names no file), or the open's reason.
    if (path.empty()) {
      source.patch = readPatchFile(path, fs);
    } else {
      source.patch.refusal = PatchRefusal::NotOpened;
      source.patch.failure = fs.lastFailure();
    }
    return source;
  }
  source.bundle = locateBundle(*file);
  if (source.bundle.state == BundleState::None) {
    // Not a bundle: read as a patch file always is, from the handle already open (the
    // window's job opens a patch once).
    source.patch = readPatchWindow(std::move(file), 0, -1);
    return source;
  }
  if (source.bundle.state == BundleState::Whole)
    source.bundle.state = checkBundle(*file, source.bundle);
  switch (source.bundle.state) {
    case BundleState::Whole:
      source.patch =
          readPatchWindow(std::move(file), source.bundle.patchOffset, source.bundle.patchLength);
      return source;
    case BundleState::ReadError:
      source.patch.refusal = PatchRefusal::ReadError;
      source.patch.failure = source.bundle.failure.kind == FailureKind::None
                                 ? file->lastFailure()
                                 : source.bundle.failure;
      return source;
    case BundleState::None:
    case BundleState::CutShort:
    case BundleState::ChecksumMismatch:
      break;
  }
  source.patch.refusal = PatchRefusal::BundleDamaged;
  return source;
}

bool carriesBundle(const PlatformPath& path, FileSystem& fs) {
  const std::unique_ptr<File> file = fs.open(path, OpenMode::ReadOnly);
  if (!file) return false;
  const BundleState state = locateBundle(*file).state;
  return state == BundleState::Whole || state == BundleState::CutShort;
}

InstallerFault checkInstaller(File& installer, const std::array<uint16_t, 3>& version,
                              PeImage* image, FileFailure* failure) {
  const PeRead pe = readPeImage(installer);
  switch (pe.status) {
    case PeStatus::Image:
      break;
    case PeStatus::NotImage:
    case PeStatus::CutShort:
      return InstallerFault::NotProgram;
    case PeStatus::ReadError:
      *failure = pe.failure;
      return InstallerFault::ReadError;
  }
  *image = pe.image;
  if (!pe.image.hasVersion || pe.image.originalFilename != "QuorvelPatcher.exe")
    return InstallerFault::NotPatcher;
  if (pe.image.fileVersion[0] != version[0] || pe.image.fileVersion[1] != version[1] ||
      pe.image.fileVersion[2] != version[2])
    return InstallerFault::OtherVersion;
  const BundleLocation where = locateBundle(installer);
  if (where.state == BundleState::ReadError) {
    *failure = where.failure;
    return InstallerFault::ReadError;
  }
  if (where.state != BundleState::None) return InstallerFault::HasBundle;
  if (pe.image.certificateOffset != 0 || pe.image.certificateSize != 0)
    return InstallerFault::Signed;
  int64_t size = 0;
  if (!installer.size(&size)) {
    *failure = installer.lastFailure();
    return InstallerFault::ReadError;
  }
  if (size != pe.image.imageEnd) return InstallerFault::TrailingData;
  return InstallerFault::None;
}

namespace {

// Where the copied patch's payload lies in it, from the header bytes as they are copied:
// the journal's mark is looked for there, as the install's copy will.
struct PayloadWatch {
  RefusedScan scan{RefusedBytes{kJournalMark, {}}};
  int64_t end = -1;  // the payload's end in the patch; -1 until the header has passed
};

// Copies length bytes of from, starting at offset, to the end of out; when checksum is
// given, every byte written goes through it too, and when watch is, the payload's bytes
// through its scan, before they are written.
BundleWriteStatus copyBytes(File& from, int64_t offset, int64_t length, FileHandle& out,
                            Checksum* checksum, BundleWriteStatus readFault, FileFailure* failure,
                            PayloadWatch* watch = nullptr) {
  int64_t at = 0;  // where the chunk lies in the run copied
  bool refused = false;
  switch (readChunks(from, offset, length, [&](const uint8_t* bytes, size_t n) {
    const int64_t chunkEnd = at + static_cast<int64_t>(n);
    if (watch) {
      if (watch->end < 0 && at <= kPatchHeaderSize - 4 && chunkEnd >= kPatchHeaderSize)
        watch->end =
            kPatchHeaderSize + std::max<int32_t>(0, loadInt32(bytes + (kPatchHeaderSize - 4 - at)));
      const int64_t begin = std::max<int64_t>(at, kPatchHeaderSize);
      const int64_t stop = std::min<int64_t>(chunkEnd, watch->end);
      if (watch->end >= 0 && begin < stop &&
          !watch->scan.pass(bytes + (begin - at), static_cast<size_t>(stop - begin))) {
        refused = true;
        return false;
      }
    }
    at = chunkEnd;
    if (checksum) checksum->update(bytes, n);
    return out.writeBytes(bytes, n);
  })) {
    case ChunkRead::Whole:
      return BundleWriteStatus::Written;
    case ChunkRead::Stopped:
      if (refused) return BundleWriteStatus::PatchHoldsJournalMark;
      *failure = out.failure();
      return BundleWriteStatus::WriteFailed;
    case ChunkRead::NoBuffer:
      return BundleWriteStatus::WriteFailed;
    case ChunkRead::Failed:
      *failure = from.lastFailure();
      return readFault;
    case ChunkRead::Short:  // it shrank meanwhile
      break;
  }
  return readFault;
}

BundleWriteResult writeContents(FileHandle& out, File& installer, int64_t installerLength,
                                const PlatformPath& patchPath, FileSystem& fs) {
  BundleWriteResult result;
  const std::unique_ptr<File> patch = fs.open(patchPath, OpenMode::ReadOnly);
  if (!patch || !patch->size(&result.patchLength)) {
    result.status = BundleWriteStatus::PatchReadFailed;
    result.failure = patch ? patch->lastFailure() : fs.lastFailure();
    return result;
  }
  result.status = copyBytes(installer, 0, installerLength, out, nullptr,
                            BundleWriteStatus::InstallerReadFailed, &result.failure);
  if (result.status != BundleWriteStatus::Written) return result;
  // The header's checksum is known once the patch is copied: a placeholder first.
  const int64_t headerAt = out.position();
  if (!out.writeBytes(bundleHeader(result.patchLength, {}))) {
    result.status = BundleWriteStatus::WriteFailed;
    result.failure = out.failure();
    return result;
  }
  Checksum checksum;
  PayloadWatch watch;
  result.status = copyBytes(*patch, 0, result.patchLength, out, &checksum,
                            BundleWriteStatus::PatchReadFailed, &result.failure, &watch);
  if (result.status != BundleWriteStatus::Written) return result;
  // A patch that grew meanwhile would not be whole in the bundle.
  int64_t sizeAfter = 0;
  if (!patch->size(&sizeAfter) || sizeAfter != result.patchLength) {
    result.status = BundleWriteStatus::PatchReadFailed;
    return result;
  }
  result.checksum = checksum.finish();
  const int64_t end = out.position();
  out.seekTo(headerAt);
  bool written = out.writeBytes(bundleHeader(result.patchLength, result.checksum));
  out.seekTo(end);
  written = written && out.writeBytes(bundleFooter(headerAt)) && out.flush();
  if (!written) {
    result.status = BundleWriteStatus::WriteFailed;
    result.failure = out.failure();
  }
  return result;
}

}  // namespace

BundleWriteResult writeBundle(const PlatformPath& output, File& installer, int64_t installerLength,
                              const PlatformPath& patch, FileSystem& fs, ExistingTarget existing) {
  TemporaryFile temporary(output, fs);
  if (!temporary.created()) return {BundleWriteStatus::CreateFailed, temporary.failure(), 0, {}};
  BundleWriteResult result;
  {
    FileHandle out(temporary.takeFile());
    result = writeContents(out, installer, installerLength, patch, fs);
  }  // closed before it is moved (Windows refuses an open file)
  if (result.status != BundleWriteStatus::Written) return result;
  switch (temporary.keep(existing)) {
    case KeepStatus::Kept:
      return result;
    case KeepStatus::TargetExists:
      result.status = BundleWriteStatus::TargetExists;
      break;
    case KeepStatus::NotRegular:
      result.status = BundleWriteStatus::TargetNotRegular;
      break;
    case KeepStatus::Failed:
      result.status = BundleWriteStatus::ReplaceFailed;
      break;
  }
  result.failure = temporary.failure();
  return result;
}

}  // namespace vardelm
