// A small disk for full-disk tests under Wine: a tmpfs that the test command mounts as
// root (scripts/wine-conditions.sh) and names in VARDELM_SMALL_DISK. Each SmallDisk
// starts it empty and empties it again when it ends.
#pragma once

#include <cstdint>
#include <string>

namespace vardelm::test {

class SmallDisk {
 public:
  SmallDisk();
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // False when the test command mounted none; why() is then the skip reason.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  // The disk's root folder, "Z:\...\small-disk", without a final backslash.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }
  // The bytes this user may still write there (GetDiskFreeSpaceEx's caller figure).
  uint64_t available() const;
  // Writes a filler file until at most `bytes` stay available (the file system counts
  // in pages, so a little less may stay); false when it could not.
  bool fillLeaving(uint64_t bytes);

 private:
  void clear();

  bool ready_ = false;
  std::string why_;
  std::string path_;
};

}  // namespace vardelm::test
