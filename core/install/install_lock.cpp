/*
 * Polls a byte-range lock on the archive until it is taken or patience runs out; held_ makes
 * repeated acquire and release calls harmless.
 */
#include "core/install/install_lock.h"

#include <thread>

namespace vardelm {

LockResult InstallLock::acquire(std::chrono::milliseconds patience) {
  if (held_) return LockResult::Taken;
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const LockResult r = mode_ == InstallLockMode::Exclusive ? archive_.lockByte(offset_)
                                                             : archive_.lockByteShared(offset_);
    if (r == LockResult::Taken) held_ = true;
    // Checked after the attempt, so a patience of zero still tries once.
    if (r != LockResult::HeldElsewhere || std::chrono::steady_clock::now() >= giveUp) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool InstallLock::release() {
  if (!held_) return true;
  // Cleared before the unlock, so if that fails, a later release, the destructor's included,
  // returns true without retrying.
  held_ = false;
  return archive_.unlockByte(offset_);
}

LockProbe probeInstallLock(FileHandle& archive) { return archive.probeByte(kInstallLockOffset); }

LockProbe probeRestoreLock(FileHandle& archive) { return archive.probeByte(kRestoreLockOffset); }

}  // namespace vardelm
