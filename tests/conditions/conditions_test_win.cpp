// The conditions that single Windows tests can ask cmake/wine-run.sh for, each shown to
// hold where the test runs: the ANSI code page of another Windows language, another
// display scale, permissions that apply (an unprivileged user), and a disk that fills.
// The expected values come from the same variables the runner reads, so a runner that
// ignored one fails here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/small_disk.h"

namespace vardelm::test {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Opens path for reading and writing, as an install opens the archive; the system's
// error, or 0 when it opened.
DWORD openForWritingError(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

TEST(WineConditions, AnsiCodePageFollowsTheLocale) {
  const std::string locale = env("VARDELM_WINE_LC_ALL");
  const auto is = [&](const char* name) { return locale.rfind(name, 0) == 0; };
  UINT expected = 0;
  if (locale.empty() || is("zh_CN")) expected = 936;
  if (is("en_US")) expected = 1252;
  if (is("ja_JP")) expected = 932;
  ASSERT_NE(expected, 0u) << "no expected code page for LC_ALL=" << locale;
  EXPECT_EQ(GetACP(), expected) << "LC_ALL=" << locale;

  // The …A functions convert with it: 中 is D6 D0 in 936 only, and 1252 has no such
  // character at all.
  const wchar_t zhong[] = L"\u4e2d";
  char bytes[8] = {};
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, zhong, 1, bytes, sizeof bytes, nullptr,
                                    expected == 936 ? nullptr : &usedDefault);
  // 0 when it failed: an empty text, which neither comparison takes.
  const std::string converted(bytes, static_cast<size_t>(n));
  if (expected == 936) {
    EXPECT_EQ(converted, "\xD6\xD0");
  } else if (expected == 932) {
    EXPECT_EQ(converted, "\x92\x86");  // Shift JIS
  } else {
    EXPECT_TRUE(usedDefault);
  }
}

TEST(WineConditions, DisplayDpi) {
  const std::string dpi = env("VARDELM_WINE_DPI");
  const int expected = dpi.empty() ? 96 : std::atoi(dpi.c_str());
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), expected);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), expected);
  ReleaseDC(nullptr, screen);
}

constexpr char kNotUnprivileged[] =
    "permissions apply only to an unprivileged user (Wine run as root ignores them): "
    "ctest runs this test through cmake/wine-run.sh as one";

TEST(WineConditions, ReadOnlyFileRefusesWriting) {
  if (env("VARDELM_UNPRIVILEGED").empty()) GTEST_SKIP() << kNotUnprivileged;
  TempDir dir;
  const std::string path = dir.file("Data.qpk");
  writeFile(path, "archive");
  ASSERT_EQ(openForWritingError(path), 0u);
  // Wine keeps the attribute as the Unix write permission (chmod 444).
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(openForWritingError(path), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(openForWritingError(path), 0u);
}

TEST(WineConditions, AnotherOwnersFileRefusesWriting) {
  if (env("VARDELM_UNPRIVILEGED").empty()) GTEST_SKIP() << kNotUnprivileged;
  const std::string dir = env("VARDELM_FOREIGN_DIR");
  if (dir.empty())
    GTEST_SKIP() << "needs a folder owned by another user, which the test command makes "
                    "when it runs as root (VARDELM_FOREIGN_DIR is not set)";
  const std::string archive = dir + "\\Data.qpk";
  const Bytes before = readFile(archive);
  // Denied without the read-only attribute, as under Program Files.
  EXPECT_EQ(openForWritingError(archive), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const DWORD attributes = GetFileAttributesA(archive.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY);
  // Nor may a new file be made beside it.
  HANDLE h = CreateFileA((dir + "\\New.patch").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_EQ(readFile(archive), before);
}

TEST(WineConditions, SmallDiskFillsUpAndStartsEmptyAgain) {
  {
    SmallDisk disk;
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const uint64_t size = disk.available();
    EXPECT_GT(size, 1024u * 1024u);
    EXPECT_LE(size, 2u * 1024u * 1024u);

    ASSERT_TRUE(disk.fillLeaving(64 * 1024));
    const uint64_t left = disk.available();
    EXPECT_LE(left, 64u * 1024u);
    EXPECT_GT(left, 32u * 1024u);

    // Writing past what is left fails with the system's disk-full error.
    HANDLE h = CreateFileA(disk.file("more").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<char> block(4096, 'M');
    uint64_t written = 0;
    DWORD error = 0;
    while (written < 2 * left + block.size()) {
      DWORD n = 0;
      if (!WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr)) {
        error = GetLastError();
        break;
      }
      written += n;
    }
    CloseHandle(h);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_LE(written, left);
  }
  // The next test's disk is empty again.
  SmallDisk disk;
  ASSERT_TRUE(disk.ready());
  EXPECT_GT(disk.available(), 1024u * 1024u);
  EXPECT_EQ(GetFileAttributesA(disk.file("filler").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vardelm::test
