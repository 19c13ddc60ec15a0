// Win32 backend of the file system seam: paths are code page 936 texts, converted with
// that code page for the wide calls whatever the system's ANSI code page is.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "core/file_system.h"
#include "core/wide_text_win.h"

namespace vardelm {

const char kPathSeparator = '\\';

namespace {

constexpr DWORD kMaxChunk = 1u << 30;

class WinFile final : public File {
 public:
  explicit WinFile(HANDLE h) : h_(h) {}
  ~WinFile() override { CloseHandle(h_); }

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!seek(offset)) return false;
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - *got, kMaxChunk));
      DWORD r = 0;
      if (!ReadFile(h_, p + *got, want, &r, nullptr)) return false;
      if (r == 0) break;  // end of file
      *got += r;
    }
    return true;
  }

  bool write(int64_t offset, const void* buf, size_t n) override {
    if (!seek(offset)) return false;
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, kMaxChunk));
      DWORD w = 0;
      if (!WriteFile(h_, p + done, want, &w, nullptr) || w == 0) return false;
      done += w;
    }
    return true;
  }

  bool size(int64_t* out) override {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h_, &s)) return false;
    *out = s.QuadPart;
    return true;
  }

  bool flush() override { return FlushFileBuffers(h_) != 0; }

  bool truncate(int64_t length) override { return seek(length) && SetEndOfFile(h_) != 0; }

  // Locks belong to this handle, so two opens in one process exclude each other too.
  // ERROR_LOCK_VIOLATION (33) is the one answer that means another holder.
  LockResult lockByte(int64_t offset) override {
    OVERLAPPED at = overlappedAt(offset);
    if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return LockResult::Taken;
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::HeldElsewhere : LockResult::Failed;
  }

  bool unlockByte(int64_t offset) override {
    OVERLAPPED at = overlappedAt(offset);
    return UnlockFileEx(h_, 0, 1, 0, &at) != 0;
  }

  // Windows has no way to ask about a lock but to try one: a shared lock, let go at
  // once. An exclusive lockByte elsewhere fails during that instant, and retries.
  LockProbe probeByte(int64_t offset) override {
    OVERLAPPED at = overlappedAt(offset);
    if (LockFileEx(h_, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      OVERLAPPED again = overlappedAt(offset);
      // Should the shared lock stay, installs would be refused until this file closes.
      return UnlockFileEx(h_, 0, 1, 0, &again) ? LockProbe::Free : LockProbe::Unknown;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockProbe::Held : LockProbe::Unknown;
  }

 private:
  static OVERLAPPED overlappedAt(int64_t offset) {
    OVERLAPPED o = {};
    o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return o;
  }

  bool seek(int64_t offset) {
    if (offset < 0) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != 0;
  }

  HANDLE h_;
};

std::unique_ptr<File> wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<WinFile>(h);
}

// The path for the wide calls; a text that is not code page 936 names no file. A zero
// byte ends a path, as it ends the text the ...A calls would have read.
std::optional<std::wstring> widePath(const PlatformPath& path) {
  return cp936ToWide(std::string_view(path.c_str()));
}

std::unique_ptr<File> createFile(const PlatformPath& path, DWORD access, DWORD share,
                                 DWORD disposition) {
  const auto wide = widePath(path);
  if (!wide) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return wrap(CreateFileW(wide->c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
}

class WinFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    const DWORD access = GENERIC_READ | (mode == OpenMode::ReadWrite ? GENERIC_WRITE : 0);
    return createFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  }

  std::unique_ptr<File> create(const PlatformPath& path) override {
    return createFile(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  }

  bool replace(const PlatformPath& from, const PlatformPath& to) override {
    const auto wideFrom = widePath(from);
    const auto wideTo = widePath(to);
    return wideFrom && wideTo &&
           MoveFileExW(wideFrom->c_str(), wideTo->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool remove(const PlatformPath& path) override {
    const auto wide = widePath(path);
    return wide && DeleteFileW(wide->c_str()) != 0;
  }
};

}  // namespace

FileSystem& platformFileSystem() {
  // Never destroyed: an install thread may still be using it while the process exits.
  static WinFileSystem* fs = new WinFileSystem;
  return *fs;
}

}  // namespace vardelm
