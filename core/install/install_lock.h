// One writer of an archive at a time, across processes: the rule, who takes the lock
// when, and how each system holds it are in docs/RELIABILITY.md, "One writer at a time".
#pragma once

#include <chrono>
#include <cstdint>

#include "core/platform/file_handle.h"

namespace vardelm {

inline constexpr int64_t kInstallLockOffset = int64_t{1} << 62;
// The byte after it, which vpatch restore holds too, before and as long as the install
// lock: an install that finds the archive held can tell the player a restore is running.
inline constexpr int64_t kRestoreLockOffset = kInstallLockOffset + 1;
// How long an install keeps trying before it reports another install: on Windows a
// reader's look at the lock holds it for an instant.
inline constexpr std::chrono::milliseconds kInstallLockPatience{1000};

// Exclusive: the one writer. Shared: a reader that keeps installs out while it reads
// (vpatch backup), on an archive it may only read; readers may share it.
enum class InstallLockMode { Exclusive, Shared };

// The install lock of one open archive, from acquire until release or destruction; make
// it after the archive's handle so that it is released before the handle closes.
class InstallLock {
 public:
  explicit InstallLock(FileHandle& archive, InstallLockMode mode = InstallLockMode::Exclusive,
                       int64_t offset = kInstallLockOffset)
      : archive_(archive), mode_(mode), offset_(offset) {}
  ~InstallLock() { release(); }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // Tries until it is taken, patience has passed, or it fails for another reason than
  // another holder.
  LockResult acquire(std::chrono::milliseconds patience = kInstallLockPatience);
  // False when it was held and could not be let go (closing the file lets it go then).
  bool release();
  bool held() const { return held_; }

 private:
  FileHandle& archive_;
  InstallLockMode mode_;
  int64_t offset_;
  bool held_ = false;
};

// Whether some install holds the archive's lock now; takes nothing that would make a
// starting install fail (beyond the instant its patience covers). Only on a handle that
// does not hold the lock itself: on Windows the look's unlock would let the lock go.
LockProbe probeInstallLock(FileHandle& archive);
// The same for the restore's byte (kRestoreLockOffset).
LockProbe probeRestoreLock(FileHandle& archive);

}  // namespace vardelm
