/*
 * Gives a test an empty disk and fills it to a chosen amount of free space. The constructor takes
 * the folder from the environment and empties it, fillLeaving() writes one filler file sized from
 * available(), and the destructor empties the folder again.
 */
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "tests/support/small_disk.h"

namespace vardelm::test {

SmallDisk::SmallDisk() {
  const char* disk = std::getenv("VARDELM_SMALL_DISK");
  if (disk == nullptr || *disk == '\0') {
    why_ =
        "needs the small tmpfs that the test command mounts when it runs as root "
        "(VARDELM_SMALL_DISK is not set)";
    return;
  }
  path_ = disk;
  if (GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    why_ = "the small disk " + path_ + " is not reachable from Wine";
    return;
  }
  // clear() deletes whatever path_ holds, so it runs only once the folder is known to exist; the
  // destructor relies on ready_ for the same reason.
  clear();
  ready_ = true;
}

SmallDisk::~SmallDisk() {
  if (ready_) clear();
}

uint64_t SmallDisk::available() const {
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExA((path_ + "\\").c_str(), &free, nullptr, nullptr)) return 0;
  return free.QuadPart;
}

bool SmallDisk::fillLeaving(uint64_t bytes) {
  const uint64_t now = available();
  if (now <= bytes) return true;
  HANDLE h = CreateFileA(file("filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<char> block(4096, 'F');
  uint64_t left = now - bytes;
  bool ok = true;
  while (ok && left > 0) {
    // With 10000 bytes available and 1000 to leave, the writes are 4096, 4096 and 808.
    const DWORD n = static_cast<DWORD>(left < block.size() ? left : block.size());
    DWORD written = 0;
    ok = WriteFile(h, block.data(), n, &written, nullptr) && written == n;
    left -= written;
  }
  // CloseHandle stands first so that the file is closed even after a failed write.
  ok = CloseHandle(h) && ok;
  return ok && available() <= bytes;
}

namespace {

// Removes what folder holds, read-only files included.
void removeContents(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // Following these two entries would recurse into the same folder or climb out of it.
    if (name == "." || name == "..") continue;
    const std::string full = folder + "\\" + name;
    // The read-only attribute would make the deletion fail.
    SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // RemoveDirectoryA takes only an empty folder.
      removeContents(full);
      RemoveDirectoryA(full.c_str());
    } else {
      DeleteFileA(full.c_str());
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

}  // namespace

void SmallDisk::clear() { removeContents(path_); }

}  // namespace vardelm::test
