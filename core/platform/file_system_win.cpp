// Win32 backend of the file system seam: paths are code page 936 texts, converted with
// that code page for the wide calls whatever the system's ANSI code page is.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "core/platform/file_system.h"
#include "core/text/wide_text_win.h"

namespace vardelm {

const char kPathSeparator = '\\';
const bool kPathIsCp936 = true;
const char kSystemCodeName[] = "error";

namespace {

constexpr DWORD kMaxChunk = 1u << 30;
// A user's disk quota is used up (not in MinGW's winerror.h).
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

FileFailure failureOf(DWORD code) {
  const int value = static_cast<int>(code);
  return {failureKindOf(value), value};
}

// The seam's calls that fail leave their reason here, per thread, as GetLastError does.
thread_local FileFailure lastSystemFailure;

bool failWith(DWORD code) {
  lastSystemFailure = failureOf(code);
  return false;
}

class WinFile final : public File {
 public:
  explicit WinFile(HANDLE h) : h_(h) {}
  ~WinFile() override { CloseHandle(h_); }

  FileFailure lastFailure() const override { return failure_; }

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (!seek(offset)) return false;
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - *got, kMaxChunk));
      DWORD r = 0;
      if (!ReadFile(h_, p + *got, want, &r, nullptr)) return fail(GetLastError());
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
      if (!WriteFile(h_, p + done, want, &w, nullptr)) return fail(GetLastError());
      if (w == 0) return fail(ERROR_DISK_FULL);  // the device took nothing more
      done += w;
    }
    return true;
  }

  bool size(int64_t* out) override {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h_, &s)) return fail(GetLastError());
    *out = s.QuadPart;
    return true;
  }

  bool flush() override { return FlushFileBuffers(h_) != 0 || fail(GetLastError()); }

  bool truncate(int64_t length) override {
    return seek(length) && (SetEndOfFile(h_) != 0 || fail(GetLastError()));
  }

  // Locks belong to this handle, so two opens in one process exclude each other too.
  // ERROR_LOCK_VIOLATION (33) is the one answer that means another holder.
  LockResult lockByte(int64_t offset) override {
    OVERLAPPED at = overlappedAt(offset);
    if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return LockResult::Taken;
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION) return LockResult::HeldElsewhere;
    fail(code);
    return LockResult::Failed;
  }

  LockResult lockByteShared(int64_t offset) override {
    OVERLAPPED at = overlappedAt(offset);
    if (LockFileEx(h_, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return LockResult::Taken;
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
    if (offset < 0) return fail(ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != 0 || fail(GetLastError());
  }

  bool fail(DWORD code) {
    failure_ = failureOf(code);
    return false;
  }

  HANDLE h_;
  FileFailure failure_;
};

// CreateFileW's result as a File, or null with the reason left for lastFailure().
std::unique_ptr<File> wrap(HANDLE h, const std::wstring& path) {
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      // Denied is also what a folder, or a file marked read-only, gives: tell those
      // apart, since the user's remedy differs.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        lastSystemFailure = {FailureKind::Other, static_cast<int>(code)};
        return nullptr;
      }
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        lastSystemFailure = {FailureKind::ReadOnly, static_cast<int>(code)};
        return nullptr;
      }
    }
    failWith(code);
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    failWith(ERROR_BAD_FILE_TYPE);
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
    failWith(ERROR_INVALID_NAME);
    return nullptr;
  }
  return wrap(CreateFileW(wide->c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr),
              *wide);
}

class WinFileSystem final : public FileSystem {
 public:
  FileFailure lastFailure() const override { return lastSystemFailure; }

  bool freeBytes(const PlatformPath& directory, int64_t* out) override {
    // The caller's figure, not the volume's: it honours the user's disk quota.
    const auto wide = widePath(directory);
    if (!wide) return failWith(ERROR_INVALID_NAME);
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    if (!GetDiskFreeSpaceExW(wide->c_str(), &available, &total, nullptr))
      return failWith(GetLastError());
    // A volume that states no size states no free space either: its zero is no figure.
    if (total.QuadPart == 0) return failWith(ERROR_NOT_SUPPORTED);
    *out = available.QuadPart > static_cast<ULONGLONG>(INT64_MAX)
               ? INT64_MAX
               : static_cast<int64_t>(available.QuadPart);
    return true;
  }

  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    const DWORD access = GENERIC_READ | (mode == OpenMode::ReadWrite ? GENERIC_WRITE : 0);
    return createFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  }

  std::unique_ptr<File> create(const PlatformPath& path) override {
    return createFile(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  }

  std::unique_ptr<File> openOrCreate(const PlatformPath& path) override {
    return createFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  }

  // GetFileInformationByHandle, not FileIdInfo: that needs Windows 8, and the program
  // runs on 7. Where the file system gives no index, the final path tells files apart.
  bool identify(const PlatformPath& path, FileIdentity* out) override {
    const auto wide = widePath(path);
    if (!wide) return failWith(ERROR_INVALID_NAME);
    // No access asked, so a file another program holds, or one this user may not read,
    // still answers; backup semantics let a folder open too.
    HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failWith(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info) != 0;
    DWORD code = known ? ERROR_SUCCESS : GetLastError();
    if (known) {
      out->volume = info.dwVolumeSerialNumber;
      out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      out->finalPath.clear();
      if (out->index == 0) {
        std::wstring resolved(MAX_PATH, L'\0');
        DWORD n =
            GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
        if (n >= resolved.size()) {
          resolved.resize(n + 1);
          n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
        }
        if (n == 0 || n >= resolved.size()) {
          known = false;
          code = GetLastError();
        } else {
          // Its UTF-16 units as bytes: only ever compared with another such path.
          out->finalPath.assign(reinterpret_cast<const char*>(resolved.data()),
                                n * sizeof(wchar_t));
        }
      }
    }
    CloseHandle(h);
    return known || failWith(code);
  }

  // A junction or a folder's symbolic link is a reparse point: Other, never a folder. The
  // name's own attributes are asked too, as Wine tells a folder's link (a Unix one) only
  // there, not through the handle.
  static bool isFolderLink(const std::wstring& wide, DWORD handleAttributes) {
    const DWORD named = GetFileAttributesW(wide.c_str());
    const DWORD attributes =
        handleAttributes | (named == INVALID_FILE_ATTRIBUTES ? DWORD{0} : named);
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  // The name itself: a reparse point (a symbolic link) is not followed, and a name that
  // opens as no disk file (NUL, CON, a pipe) is no regular file.
  bool nodeAt(const PlatformPath& path, NodeKind* out) override {
    const auto wide = widePath(path);
    if (!wide) return failWith(ERROR_INVALID_NAME);
    HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Nothing is there also where a folder on the way is missing, as lstat says natively.
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return failWith(code);
      *out = NodeKind::Nothing;
      return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    const bool known = !disk || GetFileInformationByHandle(h, &info) != 0;
    const DWORD code = known ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    if (!known) return failWith(code);
    if (!disk)
      *out = NodeKind::Other;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      *out = isFolderLink(*wide, info.dwFileAttributes) ? NodeKind::Other : NodeKind::Folder;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      *out = NodeKind::SymbolicLink;
    else
      *out = NodeKind::RegularFile;
    return true;
  }

  bool replace(const PlatformPath& from, const PlatformPath& to) override {
    const auto wideFrom = widePath(from);
    const auto wideTo = widePath(to);
    if (!wideFrom || !wideTo) return failWith(ERROR_INVALID_NAME);
    return MoveFileExW(wideFrom->c_str(), wideTo->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           failWith(GetLastError());
  }

  bool moveToNew(const PlatformPath& from, const PlatformPath& to) override {
    const auto wideFrom = widePath(from);
    const auto wideTo = widePath(to);
    if (!wideFrom || !wideTo) return failWith(ERROR_INVALID_NAME);
    // Without MOVEFILE_REPLACE_EXISTING the move itself refuses a name that is taken.
    return MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_WRITE_THROUGH) != 0 ||
           failWith(GetLastError());
  }

  bool ensureFolder(const PlatformPath& path) override {
    const auto wide = widePath(path);
    if (!wide) return failWith(ERROR_INVALID_NAME);
    if (CreateDirectoryW(wide->c_str(), nullptr)) return true;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return true;
    return failWith(code);
  }

  bool remove(const PlatformPath& path) override {
    const auto wide = widePath(path);
    if (!wide) return failWith(ERROR_INVALID_NAME);
    return DeleteFileW(wide->c_str()) != 0 || failWith(GetLastError());
  }

  bool filesIn(const PlatformPath& path, std::vector<FolderEntry>* out) override {
    out->clear();
    const auto wide = widePath(path);
    if (!wide) return failWith(ERROR_INVALID_NAME);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((*wide + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // An empty folder still holds . and ..; only a missing one finds nothing at all.
      return failWith(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
    }
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const auto name = wideToCp936(found.cFileName);
      if (!name) continue;
      // 100 ns ticks since 1601 to seconds since 1970.
      const uint64_t ticks = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                             found.ftLastWriteTime.dwLowDateTime;
      out->push_back({*name, static_cast<int64_t>(ticks / 10000000u) - 11644473600});
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    return code == ERROR_NO_MORE_FILES || failWith(code);
  }
};

}  // namespace

FailureKind failureKindOf(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS:
      return FailureKind::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
      return FailureKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FailureKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FailureKind::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return FailureKind::NoSpace;
    case ERROR_FILE_TOO_LARGE:
      return FailureKind::TooLarge;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FailureKind::Exists;
    default:
      return FailureKind::Other;
  }
}

std::string systemMessage(int code) {
  // The user's language when code page 936 can write it, else English: the line is
  // code page 936 like every other text.
  for (const DWORD language : {DWORD{0}, DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}}) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
      wide.pop_back();
    if (wide.empty()) continue;
    if (auto message = wideToCp936(wide)) return *message;
  }
  return std::string();
}

std::string nameLimit(const FileFailure& failure, const std::string& path) {
  // Windows says not found, a bad name or a name too long, depending on the call.
  if (failureKindOf(failure.systemCode) != FailureKind::NotFound) return "";
  const auto wide = cp936ToWide(path);
  if (!wide) return "";
  // The limit counts the whole path, the current folder's part too.
  std::wstring full(MAX_PATH * 4, L'\0');
  const DWORD n =
      GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  const size_t length = n > 0 && n < full.size() ? n : wide->size();
  // The program's file calls take paths below MAX_PATH (it is not long-path aware).
  if (length >= MAX_PATH)
    return "a path holds at most " + std::to_string(MAX_PATH - 1) + " characters; this one has " +
           std::to_string(length);
  size_t longest = 0;
  for (size_t start = 0; start <= wide->size();) {
    size_t end = wide->find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = wide->size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  if (longest > 255)
    return "a name holds at most 255 characters; one here has " + std::to_string(longest);
  return "";
}

FileSystem& platformFileSystem() {
  // Never destroyed: an install thread may still be using it while the process exits.
  static WinFileSystem* fs = new WinFileSystem;
  return *fs;
}

}  // namespace vardelm
