// Natively: Config.ini through our own profile layout, /proc/self/exe, and no folder
// browser (the native program never asks for a folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/cp936.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"

namespace vardelm {

const bool kProgramPathIsCp936 = false;
const PathStyle kPlatformPathStyle = PathStyle::Posix;

namespace {

// The whole file; an empty text when it does not exist, nullopt when it cannot be read
// or is not a regular file of at most kMaxProfileFileSize bytes. The open never waits,
// so a FIFO in its place cannot hang the program.
std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxProfileFileSize) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A file that grows past the bound while it is read counts as too large too.
    if (n < 0 || static_cast<int64_t>(content.size()) + n > kMaxProfileFileSize) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Rewrites the file in place, as the profile functions do.
bool writeWholeFile(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

ProfileStore& platformProfileStore() {
  static IniProfileStore store(readWholeFile, writeWholeFile);
  return store;
}

Text platformBrowseForFolder(const Text&) { return Text(); }

std::optional<std::string> directoryAsPath(const Text& directory) { return cp936ToUtf8(directory); }

Text platformProgramPath() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return Text();
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace vardelm
