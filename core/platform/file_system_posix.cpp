// POSIX backend of the file system seam.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/platform/file_system.h"

namespace vardelm {

const char kPathSeparator = '/';
const bool kPathIsCp936 = false;
const char kSystemCodeName[] = "errno";

namespace {

FileFailure failureOf(int code) { return {failureKindOf(code), code}; }

// The seam's calls that fail leave their reason here, per thread, as errno is.
thread_local FileFailure lastSystemFailure;

bool failWith(int code) {
  lastSystemFailure = failureOf(code);
  return false;
}

struct flock byteLock(short type, int64_t offset) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  lock.l_pid = 0;  // open-file-description locks require it
  return lock;
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  FileFailure lastFailure() const override { return failure_; }

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (offset < 0) return fail(EINVAL);
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const ssize_t r =
          ::pread(fd_, p + *got, n - *got, static_cast<off_t>(offset + static_cast<int64_t>(*got)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(errno);
      if (r == 0) break;  // end of file
      *got += static_cast<size_t>(r);
    }
    return true;
  }

  bool write(int64_t offset, const void* buf, size_t n) override {
    if (offset < 0) return fail(EINVAL);
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::pwrite(fd_, p + done, n - done,
                                 static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);  // EFBIG with SIGXFSZ ignored, ENOSPC, EIO, ...
      // Nothing written and no error: the device took no more (a full disk says so
      // with ENOSPC on the next call; report it as such now).
      if (w == 0) return fail(ENOSPC);
      done += static_cast<size_t>(w);
    }
    return true;
  }

  bool size(int64_t* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(errno);
    *out = static_cast<int64_t>(st.st_size);
    return true;
  }

  bool flush() override { return ::fsync(fd_) == 0 || fail(errno); }

  bool truncate(int64_t length) override {
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 || fail(errno);
  }

  // Open-file-description locks: owned by this descriptor, so two opens in one process
  // exclude each other too, and they conflict with the POSIX locks Wine's server takes
  // for a Windows program's LockFileEx.
  // An interrupted call is tried again, as a read is; any other refusal keeps its reason.
  LockResult lockByte(int64_t offset) override {
    struct flock lock = byteLock(F_WRLCK, offset);
    for (;;) {
      if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return LockResult::Taken;
      if (errno != EINTR) break;
    }
    if (errno == EAGAIN || errno == EACCES) return LockResult::HeldElsewhere;
    fail(errno);
    return LockResult::Failed;
  }

  LockResult lockByteShared(int64_t offset) override {
    struct flock lock = byteLock(F_RDLCK, offset);
    if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return LockResult::Taken;
    return errno == EAGAIN || errno == EACCES ? LockResult::HeldElsewhere : LockResult::Failed;
  }

  bool unlockByte(int64_t offset) override {
    struct flock lock = byteLock(F_UNLCK, offset);
    return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }

  LockProbe probeByte(int64_t offset) override {
    struct flock lock = byteLock(F_WRLCK, offset);
    if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) return LockProbe::Unknown;
    return lock.l_type == F_UNLCK ? LockProbe::Free : LockProbe::Held;
  }

 private:
  bool fail(int code) {
    failure_ = failureOf(code);
    return false;
  }

  int fd_;
  FileFailure failure_;
};

// Opens without blocking (a FIFO would otherwise wait for a writer), keeps only
// regular files, then returns the descriptor to blocking mode.
std::unique_ptr<File> openRegular(const PlatformPath& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    failWith(errno);
    return nullptr;
  }
  struct stat st;
  int code = 0;
  int status = 0;
  if (::fstat(fd, &st) != 0)
    code = errno;
  else if (!S_ISREG(st.st_mode))
    code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // A failed F_GETFL is -1: set back, it would turn on every flag (O_APPEND among them,
  // after which positioned writes land at the end).
  else if ((status = ::fcntl(fd, F_GETFL)) == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    code = errno;
  if (code != 0) {
    ::close(fd);
    failWith(code);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() {
    // A write past the file-size limit must come back as a failed write; by default
    // the signal would kill the process in the middle of an install.
    ::signal(SIGXFSZ, SIG_IGN);
  }

  FileFailure lastFailure() const override { return lastSystemFailure; }

  bool freeBytes(const PlatformPath& directory, int64_t* out) override {
    struct statvfs st;
    if (::statvfs(directory.c_str(), &st) != 0) return failWith(errno);
    // A volume that states no size (some FUSE file systems) states no free space either:
    // its zero is no figure.
    if (st.f_blocks == 0) return failWith(ENOTSUP);
    // f_bavail, not f_bfree: the blocks kept for root are not this user's to fill.
    const unsigned long long bytes =
        static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize);
    *out = bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<int64_t>(bytes);
    return true;
  }

  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    return openRegular(path, mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY, 0);
  }

  std::unique_ptr<File> create(const PlatformPath& path) override {
    return openRegular(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  }

  std::unique_ptr<File> openOrCreate(const PlatformPath& path) override {
    return openRegular(path, O_RDWR | O_CREAT, 0666);
  }

  bool identify(const PlatformPath& path, FileIdentity* out) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return failWith(errno);
    out->volume = static_cast<uint64_t>(st.st_dev);
    out->index = static_cast<uint64_t>(st.st_ino);
    out->finalPath.clear();
    return true;
  }

  bool nodeAt(const PlatformPath& path, NodeKind* out) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return failWith(errno);
      *out = NodeKind::Nothing;
      return true;
    }
    *out = S_ISREG(st.st_mode)   ? NodeKind::RegularFile
           : S_ISLNK(st.st_mode) ? NodeKind::SymbolicLink
           : S_ISDIR(st.st_mode) ? NodeKind::Folder
                                 : NodeKind::Other;
    return true;
  }

  bool replace(const PlatformPath& from, const PlatformPath& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 || failWith(errno);
  }

  bool moveToNew(const PlatformPath& from, const PlatformPath& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    // A kernel or a file system without the flag: a hard link refuses a taken name just
    // as atomically, and the old name then goes.
    if (errno != EINVAL && errno != ENOSYS) return failWith(errno);
    if (::link(from.c_str(), to.c_str()) != 0) return failWith(errno);
    if (::unlink(from.c_str()) == 0) return true;
    const int code = errno;
    static_cast<void>(::unlink(to.c_str()));  // the link just made: from stays as it was
    return failWith(code);
  }

  bool ensureFolder(const PlatformPath& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int code = errno;
    struct stat st;
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return failWith(code);
  }

  bool remove(const PlatformPath& path) override {
    return ::unlink(path.c_str()) == 0 || failWith(errno);
  }

  bool filesIn(const PlatformPath& path, std::vector<FolderEntry>* out) override {
    out->clear();
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return failWith(errno);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (!entry) break;
      const std::string name = entry->d_name;
      struct stat st;
      // Followed, as an open would: a link to a file is that file here.
      if (name == "." || name == ".." || ::stat((path + "/" + name).c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
      out->push_back({name, static_cast<int64_t>(st.st_mtime)});
    }
    const int code = errno;
    ::closedir(folder);
    return code == 0 || failWith(code);
  }
};

}  // namespace

FailureKind failureKindOf(int code) {
  switch (code) {
    case 0:
      return FailureKind::None;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FailureKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::AccessDenied;
    case ETXTBSY:
    case EBUSY:
      return FailureKind::InUse;
    case ENOSPC:
    case EDQUOT:
      return FailureKind::NoSpace;
    case EFBIG:
      return FailureKind::TooLarge;
    case EEXIST:
      return FailureKind::Exists;
    default:
      return FailureKind::Other;
  }
}

std::string systemMessage(int code) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text, which may not be the buffer.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

std::string nameLimit(const FileFailure& failure, const std::string& path) {
  if (failure.systemCode != ENAMETOOLONG) return "";
  size_t longest = 0;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  if (longest > NAME_MAX)
    return "a name holds at most " + std::to_string(NAME_MAX) + " bytes; one here has " +
           std::to_string(longest);
  if (path.size() >= PATH_MAX)
    return "a path holds at most " + std::to_string(PATH_MAX - 1) + " bytes; this one has " +
           std::to_string(path.size());
  return "";
}

FileSystem& platformFileSystem() {
  // Never destroyed: an install thread may still be using it while the process exits.
  static PosixFileSystem* fs = new PosixFileSystem;
  return *fs;
}

}  // namespace vardelm
