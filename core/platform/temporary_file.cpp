#include "core/platform/temporary_file.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/text/text.h"

namespace vardelm {

std::optional<TargetState> lookAtTarget(const PlatformPath& target, FileSystem& fs,
                                        FileFailure* failure) {
  NodeKind node = NodeKind::Nothing;
  if (!fs.nodeAt(target, &node)) {
    *failure = fs.lastFailure();
    return std::nullopt;
  }
  switch (node) {
    case NodeKind::Nothing:
      return TargetState::Missing;
    case NodeKind::RegularFile:
    case NodeKind::SymbolicLink:
      return TargetState::Replaceable;
    case NodeKind::Folder:
    case NodeKind::Other:
      break;
  }
  return TargetState::NotRegular;
}

// 12 bytes, an 8.3 name: every folder that can be made has room for one (Windows keeps
// exactly that much below MAX_PATH for a folder's files), so any target that can be
// created can be written. The folder part of the path is kept byte for byte.
PlatformPath temporaryPathBeside(const PlatformPath& path, int attempt) {
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned mixed = (stamp ^ (counter++ * 0x9E3779B9u) ^ static_cast<unsigned>(attempt));
  char name[16];
  std::snprintf(name, sizeof name, "~vp%05x.tmp", mixed & 0xFFFFFu);
  // Never the second byte of a double-byte character (誠 is 0xD5 0x5C).
  const size_t folderEnd = lastSeparator(path, "/\\:", kPathIsCp936);
  return (folderEnd == PlatformPath::npos ? PlatformPath() : path.substr(0, folderEnd + 1)) + name;
}

TemporaryFile::TemporaryFile(const PlatformPath& target, FileSystem& fs)
    : fs_(fs), target_(target) {
  // A name another writer took meanwhile is simply passed over.
  for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
    path_ = temporaryPathBeside(target, attempt);
    file_ = fs_.create(path_);
  }
  created_ = file_ != nullptr;
  if (!created_) {
    failure_ = fs_.lastFailure();
    done_ = true;
  }
}

KeepStatus TemporaryFile::keep(ExistingTarget existing) {
  if (done_) return KeepStatus::Failed;
  file_.reset();  // an open file does not move on Windows
  const std::optional<TargetState> there = lookAtTarget(target_, fs_, &failure_);
  if (!there) return KeepStatus::Failed;
  if (*there == TargetState::NotRegular) return KeepStatus::NotRegular;
  if (existing == ExistingTarget::Keep && *there == TargetState::Replaceable) {
    failure_ = {FailureKind::Exists, 0};
    return KeepStatus::TargetExists;
  }
  // Keeping is the move's own refusal too: the look alone would leave an instant in
  // which a file made at the target is replaced all the same.
  const bool moved = existing == ExistingTarget::Replace ? fs_.replace(path_, target_)
                                                         : fs_.moveToNew(path_, target_);
  if (moved) {
    done_ = true;
    return KeepStatus::Kept;
  }
  failure_ = fs_.lastFailure();
  return failure_.kind == FailureKind::Exists && existing == ExistingTarget::Keep
             ? KeepStatus::TargetExists
             : KeepStatus::Failed;
}

void TemporaryFile::discard() {
  if (done_) return;
  done_ = true;
  file_.reset();
  static_cast<void>(fs_.remove(path_));  // best effort: the caller's failure stands either way
}

}  // namespace vardelm
