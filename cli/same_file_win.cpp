/*
 * Opens each path just long enough to ask the system for its volume serial number and file index,
 * and calls two paths the same file only when both could be asked and all three numbers agree.
 */
#include <windows.h>

#include <optional>

#include "cli/same_file.h"
#include "core/wide_text_win.h"

namespace vardelm::cli {

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> identity(const std::string& path) {
  const auto wide = cp936ToWide(path);
  if (!wide) return std::nullopt;
  // No access asked: only the file's information is read, whoever holds it open.
  HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The backup flag lets a folder be opened too; a missing path ends here, since OPEN_EXISTING
  // creates nothing.
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!got) return std::nullopt;
  return info;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  const auto ia = identity(a);
  const auto ib = identity(b);
  return ia && ib && ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber &&
         ia->nFileIndexHigh == ib->nFileIndexHigh && ia->nFileIndexLow == ib->nFileIndexLow;
}

}  // namespace vardelm::cli
