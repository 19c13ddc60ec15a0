// The profile layout of our own INI code, which the native build uses in place of the
// Windows profile functions. The same cases run against the real functions under Wine
// (profile_store_win_test.cpp), so the two stay in step.
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include "settings/settings_backend.h"
#include "tests/settings/ini_cases.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

std::string fileText(const std::string& path) {
  const Bytes bytes = test::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(IniFile, ReadsAsTheProfileFunctionsDo) {
  for (const IniReadCase& c : kIniReadCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readProfileValue(c.content, c.section, c.key, kProfileBufferSize), c.expected);
  }
}

TEST(IniFile, WritesAsTheProfileFunctionsDo) {
  for (const IniWriteCase& c : kIniWriteCases) {
    SCOPED_TRACE(c.what);
    const auto written = writeProfileValue(c.before, c.section, c.key, c.value);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, c.after);
    // What was written reads back as the value, leading white space dropped.
    EXPECT_EQ(readProfileValue(*written, c.section, c.key, kProfileBufferSize),
              c.value.substr(c.value.find_first_not_of(' ')));
  }
}

TEST(IniFile, SameValueLeavesTheFileAlone) {
  const std::string file =
      "; note\r\n[\xC4\xBF\xC2\xBC]\r\n\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC = D:\\\r\n\r\n";
  EXPECT_EQ(writeProfileValue(file, kDirSection, kDirKey, "D:\\"), std::nullopt);
  EXPECT_TRUE(writeProfileValue(file, kDirSection, kDirKey, "D:\\x").has_value());
}

TEST(IniFile, LongValueIsCutToTheBuffer) {
  const std::string value(kProfileBufferSize + 5, 'x');
  const std::string file =
      "[\xC4\xBF\xC2\xBC]\r\n\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC=" + value + "\r\n";
  EXPECT_EQ(readProfileValue(file, kDirSection, kDirKey, kProfileBufferSize),
            value.substr(0, kProfileBufferSize - 1));
  EXPECT_EQ(readProfileValue(file, kDirSection, kDirKey, 4), "xxx");
}

// Files written by Wine's WritePrivateProfileStringA (see data/README): our reader takes
// what Windows wrote, and our writer makes the same bytes from the same start.
TEST(IniFile, MatchesFilesWrittenByWindows) {
  const std::string data = dataFolder();
  for (const IniFixture& f : kIniFixtures) {
    SCOPED_TRACE(f.after);
    const std::string before = f.before ? fileText(data + f.before) : std::string();
    const std::string after = fileText(data + f.after);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(readProfileValue(after, kDirSection, kDirKey, kProfileBufferSize), f.value);
    const auto ours = writeProfileValue(before, kDirSection, kDirKey, f.value);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, after);
  }
}

}  // namespace
}  // namespace vardelm
