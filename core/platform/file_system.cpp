// The portable part of the file seam: what is built from its calls alone.
#include "core/platform/file_system.h"

#include <algorithm>
#include <new>

namespace vardelm {

namespace {

// Reads after the first that the size asked for step by this much.
constexpr int64_t kWholeFileStep = int64_t{1} << 16;

}  // namespace

std::string describeFailure(const FileFailure& failure) {
  if (failure.systemCode != 0) {
    std::string message = systemMessage(failure.systemCode);
    if (message.empty()) message = "system error";
    return message + " (" + kSystemCodeName + " " + std::to_string(failure.systemCode) + ")";
  }
  switch (failure.kind) {
    case FailureKind::None:
      return "no error";
    case FailureKind::NotFound:
      return "not found";
    case FailureKind::AccessDenied:
      return "access denied";
    case FailureKind::ReadOnly:
      return "the file is read-only";
    case FailureKind::InUse:
      return "in use by another program";
    case FailureKind::NoSpace:
      return "no space left on the device";
    case FailureKind::TooLarge:
      return "file too large";
    case FailureKind::Exists:
      return "the file exists";
    case FailureKind::Other:
      break;
  }
  return "input/output error";
}

std::unique_ptr<File> FileSystem::openOrCreate(const PlatformPath& path) {
  if (auto file = open(path, OpenMode::ReadWrite)) return file;
  if (lastFailure().kind != FailureKind::NotFound) return nullptr;
  if (auto file = create(path)) return file;
  return open(path, OpenMode::ReadWrite);
}

bool FileSystem::nodeAt(const PlatformPath& path, NodeKind* out) {
  if (open(path, OpenMode::ReadOnly)) {
    *out = NodeKind::RegularFile;
    return true;
  }
  if (lastFailure().kind != FailureKind::NotFound) return false;
  *out = NodeKind::Nothing;
  return true;
}

WholeFile readWholeFile(const PlatformPath& path, int64_t maxBytes, FileSystem& fs) {
  WholeFile whole;
  if (path.empty()) {
    whole.failure = {FailureKind::NotFound, 0};
    return whole;
  }
  const std::unique_ptr<File> file = fs.open(path, OpenMode::ReadOnly);
  if (!file) {
    whole.failure = fs.lastFailure();
    return whole;
  }
  whole.opened = true;
  int64_t size = 0;
  if (!file->size(&size)) {
    whole.failure = file->lastFailure();
    return whole;
  }
  const FileFailure tooLarge = {FailureKind::TooLarge, 0};
  if (size > maxBytes) {
    whole.failure = tooLarge;
    return whole;
  }
  // Read to the end, whatever the size said: the file may change meanwhile. One byte
  // past the limit is asked for, so a file grown past it is told from one at it.
  std::string bytes;
  try {
    int64_t step = size + 1;
    for (;;) {
      step = std::min(step, maxBytes + 1 - static_cast<int64_t>(bytes.size()));
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(step));
      size_t got = 0;
      if (!file->read(static_cast<int64_t>(at), bytes.data() + at, static_cast<size_t>(step),
                      &got)) {
        whole.failure = file->lastFailure();
        return whole;
      }
      bytes.resize(at + got);
      if (static_cast<int64_t>(bytes.size()) > maxBytes) {
        whole.failure = tooLarge;
        return whole;
      }
      if (static_cast<int64_t>(got) < step) break;  // the end of the file
      step = kWholeFileStep;
    }
  } catch (const std::bad_alloc&) {
    whole.failure = {FailureKind::Other, 0};
    return whole;
  }
  whole.bytes = std::move(bytes);
  return whole;
}

bool writeWholeFile(const PlatformPath& path, std::string_view content, FileSystem& fs,
                    FileFailure* failure) {
  FileFailure unused;
  FileFailure& why = failure ? *failure : unused;
  if (path.empty()) {
    why = {FailureKind::NotFound, 0};
    return false;
  }
  const std::unique_ptr<File> file = fs.openOrCreate(path);
  if (!file) {
    why = fs.lastFailure();
    return false;
  }
  // The new bytes first, then the end cut behind them: a longer old file never shows
  // a gap of zeros.
  if (!file->write(0, content.data(), content.size()) ||
      !file->truncate(static_cast<int64_t>(content.size()))) {
    why = file->lastFailure();
    return false;
  }
  return true;
}

}  // namespace vardelm
