// A new file written beside its target, then moved onto it: the target is whole or as it
// was, never half written. Create, write through the file, then keep (the move) or
// discard; a temporary file neither kept nor discarded goes when its object does.
#pragma once

#include <memory>
#include <optional>

#include "core/platform/file_system.h"

namespace vardelm {

// What the final move does with a file at the target: replaces it, or keeps it (one
// made by another program while the new file was written too) and moves nothing.
enum class ExistingTarget { Replace, Keep };

// What stands at a target, judged by the name itself: a symbolic link is a file of its
// own there, never the file it points at.
enum class TargetState {
  Missing,      // nothing
  Replaceable,  // a regular file or a symbolic link: the move may replace it
  NotRegular,   // a folder, a FIFO, a device node, ...: never replaced
};

// What stands at target, or nullopt (the reason in *failure) when the system cannot say.
std::optional<TargetState> lookAtTarget(const PlatformPath& target, FileSystem& fs,
                                        FileFailure* failure);

// A temporary file's name in path's folder, a new one for each attempt.
PlatformPath temporaryPathBeside(const PlatformPath& path, int attempt);

enum class KeepStatus {
  Kept,
  TargetExists,  // with ExistingTarget::Keep: something was at the target by the move
  NotRegular,    // the target is no regular file (nor a link): nothing was moved
  Failed,        // the look or the move failed; failure() says why
};

class TemporaryFile {
 public:
  // Creates a new file beside target under a fresh name, up to 16 attempts.
  TemporaryFile(const PlatformPath& target, FileSystem& fs = platformFileSystem());
  ~TemporaryFile() { discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return created_; }
  const PlatformPath& path() const { return path_; }
  // Why the create, or the last keep, failed.
  const FileFailure& failure() const { return failure_; }
  // The open file, once: write it, and close it before keep (Windows moves no open file).
  std::unique_ptr<File> takeFile() { return std::move(file_); }

  // Moves the file onto the target, as existing says. The target is looked at first:
  // one that is not a regular file or a symbolic link is refused, with or without
  // Replace, and a link is replaced itself, never followed. A node made between the
  // look and the move is not seen. On any failure the file stays until discarded.
  KeepStatus keep(ExistingTarget existing);
  // Removes the file, unless it was kept (best effort: the caller's failure stands).
  void discard();

 private:
  FileSystem& fs_;
  PlatformPath target_;
  PlatformPath path_;
  std::unique_ptr<File> file_;
  FileFailure failure_;
  bool created_ = false;
  bool done_ = false;
};

}  // namespace vardelm
