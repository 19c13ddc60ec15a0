// One writer of an archive at a time, across processes: the rule, who takes the lock
// when, and how each system holds it are in docs/RELIABILITY.md, "One writer at a time".
#pragma once

#include <chrono>
#include <cstdint>

#include "core/platform/file_handle.h"

namespace vardelm {

inline constexpr int64_t kInstallLockOffset = int64_t{1} << 62;
// How long an install keeps trying before it reports another install: on Windows a
// reader's look at the lock holds it for an instant.
inline constexpr std::chrono::milliseconds kInstallLockPatience{1000};

// The install lock of one open archive, from acquire until release or destruction; make
// it after the archive's handle so that it is released before the handle closes.
class InstallLock {
 public:
  explicit InstallLock(FileHandle& archive) : archive_(archive) {}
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
  bool held_ = false;
};

// Whether some install holds the archive's lock now; takes nothing that would make a
// starting install fail (beyond the instant its patience covers). Only on a handle that
// does not hold the lock itself: on Windows the look's unlock would let the lock go.
LockProbe probeInstallLock(FileHandle& archive);

}  // namespace vardelm
