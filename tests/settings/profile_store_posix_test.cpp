// Natively Config.ini is read by our own code: only a regular file of a sane size is
// read, so a FIFO, a device or a huge file in its place neither hangs the program, nor
// exhausts its memory, nor is taken for a setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/format/archive_format.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"
#include "tests/settings/ini_cases.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

namespace fs = std::filesystem;

const std::string kSetting = "[目录]\r\n安装目录=/games/vardelm\r\n";

struct OddFileCase {
  const char* what;
  std::function<void(const std::string& path)> make;
};

// What stands in Config.ini's place; none is read, and none may be replaced by a save.
const std::vector<OddFileCase> kSafeCases = {
    {"a folder", [](const std::string& p) { fs::create_directory(p); }},
    {"a link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
    // A valid setting, but more than any Config.ini of ours: padded with comment lines.
    {"a file over the size bound",
     [](const std::string& p) {
       std::string content = kSetting;
       const std::string comment = ";" + std::string(1022, 'x') + "\r\n";
       while (content.size() <= (size_t{1} << 20)) content += comment;
       test::writeFile(p, content);
     }},
};

TEST(ProfileStorePosix, OnlyARegularFileOfSaneSizeIsRead) {
  for (const OddFileCase& c : kSafeCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string file = dir.file("Config.ini");
    c.make(file);
    const auto before = fs::symlink_status(file).type();
    const auto size = fs::is_regular_file(file) ? fs::file_size(file) : 0;
    EXPECT_EQ(platformProfileStore().read(file, kDirSection, kDirKey), "");
    EXPECT_FALSE(platformProfileStore().write(file, kDirSection, kDirKey, "/elsewhere"));
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(fs::file_size(file), size);
    }
  }
}

TEST(ProfileStorePosix, AFileJustUnderTheBoundIsRead) {
  test::TempDir dir;
  const std::string file = dir.file("Config.ini");
  std::string content = kSetting;
  content += ";" + std::string((size_t{1} << 20) - content.size() - 3, 'x') + "\r\n";
  ASSERT_EQ(content.size(), size_t{1} << 20);
  test::writeFile(file, content);
  EXPECT_EQ(platformProfileStore().read(file, kDirSection, kDirKey), "/games/vardelm");
}

// The real vpatch beside such a Config.ini, bounded in time and memory so that a
// program without the checks fails the test instead of hanging it or the machine.
int runBoundedInstall(const std::string& program, const std::string& patch) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reserves far more address space than any limit would allow: its own
    // bounds instead, added to whatever options the run already gives.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* given = ::getenv(name);
      const std::string options =
          std::string(given ? given : "") + ":max_allocation_size_mb=256:hard_rss_limit_mb=1024";
      ::setenv(name, options.c_str(), 1);
    }
#else
    const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "install", patch.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ProfileStorePosix, VpatchNeitherHangsNorRunsOutOfMemoryOnAnOddConfigIni) {
  const std::vector<OddFileCase> cases = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const OddFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir bin;
    const std::string copy = bin.file("vpatch");
    fs::copy_file(programDirectory() + "/vpatch", copy);
    c.make(bin.file("Config.ini"));
    test::TempDir game;
    test::writeFile(archivePath(game.text()), test::archiveBytes({{"X", 1, 2, 3}}));
    const std::string patch = game.file("New.patch");
    test::writeFile(patch, test::patchBytes(1, test::toBytes("NEW"), "X|0|7|8\r\n"));
    // No directory is remembered: the usage error that says how to give one.
    EXPECT_EQ(runBoundedInstall(copy, patch), 2);
  }
}

}  // namespace
}  // namespace vardelm
