// The three flows of the install directory, run against a fake Config.ini and a fake
// folder browser, and the held text under a concurrent reader.
#include "settings/install_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings/program_directory.h"
#include "tests/settings/fakes.h"
#include "tests/settings/ini_cases.h"

namespace vardelm {
namespace {

class InstallDirectoryFlows : public ::testing::Test {
 protected:
  ShowDirectory display() {
    return [this](const Text& text) { shown.push_back(text); };
  }
  void remember(const Text& chosen) {
    store.values[{configFilePath(), kDirSection, kDirKey}] = chosen;
  }
  Text remembered() { return store.values[{configFilePath(), kDirSection, kDirKey}]; }

  test::FakeProfileStore store;
  test::FakeBrowser browser;
  InstallDirectory directory{store, browser.browser(), configFilePath()};
  std::vector<Text> shown;
};

TEST_F(InstallDirectoryFlows, FirstRunWithoutConfigIni) {
  directory.restore(display());
  EXPECT_EQ(shown, std::vector<Text>{""});
  EXPECT_EQ(directory.current(), "");

  browser.answers = {"D:\\Games\\Client"};
  EXPECT_TRUE(directory.ensure(display()));
  EXPECT_EQ(browser.calls(), 1);
  EXPECT_EQ(shown, (std::vector<Text>{"", "D:\\Games\\Client"}));
  EXPECT_EQ(directory.current(), "D:\\Games\\Client");
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(remembered(), "D:\\Games\\Client");
  for (const Text& file : store.files) EXPECT_EQ(file, configFilePath());
}

TEST_F(InstallDirectoryFlows, RestoreShowsTheRememberedDirectory) {
  remember("D:\\游戏\\仙剑");
  directory.restore(display());
  EXPECT_EQ(shown, std::vector<Text>{"D:\\游戏\\仙剑"});
  EXPECT_EQ(directory.current(), "D:\\游戏\\仙剑");
  EXPECT_EQ(browser.calls(), 0);
  EXPECT_EQ(store.writes, 0);
}

TEST_F(InstallDirectoryFlows, RestoreKeepsAHeldDirectory) {
  browser.answers = {"E:\\held"};
  directory.select(display());
  remember("D:\\other");
  const int reads = store.reads;
  directory.restore(display());
  EXPECT_EQ(store.reads, reads);
  EXPECT_EQ(shown.back(), "E:\\held");
}

TEST_F(InstallDirectoryFlows, SelectThenCancelEmptiesButLeavesConfigIni) {
  remember("D:\\Games\\Client");
  directory.restore(display());

  directory.select(display());  // the browser is cancelled
  EXPECT_EQ(browser.calls(), 1);
  EXPECT_EQ(shown.back(), "");
  EXPECT_EQ(directory.current(), "");
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(remembered(), "D:\\Games\\Client");

  // The next install reloads the remembered directory without showing it.
  shown.clear();
  EXPECT_TRUE(directory.ensure(display()));
  EXPECT_EQ(directory.current(), "D:\\Games\\Client");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(browser.calls(), 1);
}

TEST_F(InstallDirectoryFlows, SelectStoresTheBrowserAnswerAsItIs) {
  // A drive root comes back with its backslash, other folders without one.
  for (const Text& answer : {Text("D:\\"), Text("D:\\Games\\Client"), Text("C:\\乗\\x")}) {
    SCOPED_TRACE(answer);
    browser.answers = {answer};
    directory.select(display());
    EXPECT_EQ(shown.back(), answer);
    EXPECT_EQ(directory.current(), answer);
    EXPECT_EQ(remembered(), answer);
  }
  EXPECT_EQ(store.writes, 3);
}

// The held text stays as written (shown and saved so); the install opens a relative one
// in the folder Config.ini lies in, not in the current directory.
TEST(InstallDirectoryPath, RelativeIsTakenFromConfigInisFolder) {
  test::FakeProfileStore store;
  test::FakeBrowser browser;
  const Text folder = programDirectory();
  const Text config = folder + kPathSeparator + "Config.ini";
  InstallDirectory directory{store, browser.browser(), config};
  for (const Text& held : {Text("game"), Text(".")}) {
    SCOPED_TRACE(held);
    store.values[{config, kDirSection, kDirKey}] = held;
    InstallDirectory fresh{store, browser.browser(), config};
    std::vector<Text> shown;
    fresh.restore([&shown](const Text& text) { shown.push_back(text); });
    EXPECT_EQ(shown, std::vector<Text>{held});
    EXPECT_EQ(fresh.current(), held);
    EXPECT_EQ(fresh.currentPath(), folder + kPathSeparator + held);
    EXPECT_EQ(store.writes, 0);
  }
  const Text absolute = kPathSeparator == '/' ? "/srv/vardelm" : "D:\\Games";
  browser.answers = {absolute, ""};
  directory.select([](const Text&) {});
  EXPECT_EQ(directory.currentPath(), absolute);
  // Cancel empties it: no path at all, not the program's folder.
  directory.select([](const Text&) {});
  EXPECT_EQ(directory.current(), "");
  EXPECT_EQ(directory.currentPath(), "");
}

TEST_F(InstallDirectoryFlows, EnsureWithAHeldDirectoryTouchesNothing) {
  browser.answers = {"D:\\Games"};
  directory.select(display());
  const int reads = store.reads, writes = store.writes;
  shown.clear();
  EXPECT_TRUE(directory.ensure(display()));
  EXPECT_EQ(store.reads, reads);
  EXPECT_EQ(store.writes, writes);
  EXPECT_EQ(browser.calls(), 1);
  EXPECT_TRUE(shown.empty());
}

TEST_F(InstallDirectoryFlows, EnsureLoadsFromConfigIniWithoutShowing) {
  remember("D:\\Games");
  EXPECT_TRUE(directory.ensure(display()));
  EXPECT_EQ(directory.current(), "D:\\Games");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(browser.calls(), 0);
  EXPECT_EQ(store.writes, 0);
}

TEST_F(InstallDirectoryFlows, EmptyValueIsLikeAMissingFile) {
  remember("");
  directory.restore(display());
  EXPECT_EQ(shown, std::vector<Text>{""});

  // The browser is cancelled: no install, nothing saved, the display emptied.
  EXPECT_FALSE(directory.ensure(display()));
  EXPECT_EQ(browser.calls(), 1);
  EXPECT_EQ(shown, (std::vector<Text>{"", ""}));
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(directory.current(), "");
}

TEST_F(InstallDirectoryFlows, FailedSaveStillHoldsTheDirectory) {
  store.failWrites = true;
  browser.answers = {"D:\\Games"};
  EXPECT_TRUE(directory.ensure(display()));
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(directory.current(), "D:\\Games");
}

TEST_F(InstallDirectoryFlows, TextsAreCodePage936) {
  browser.answers = {"D:\\x"};
  directory.select(display());
  ASSERT_EQ(browser.titles.size(), 1u);
  EXPECT_EQ(browser.titles[0],
            "\xC7\xEB\xD1\xA1\xD4\xF1Vardelm\xB5\xC4\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC");
  ASSERT_EQ(store.values.size(), 1u);
  const auto& [file, section, key] = store.values.begin()->first;
  EXPECT_EQ(section, "\xC4\xBF\xC2\xBC");
  EXPECT_EQ(key, "\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC");
}

// The install job's worker reads while the UI thread replaces. Every read must be one
// whole text; under ThreadSanitizer an unguarded read or a read of freed text fails.
TEST_F(InstallDirectoryFlows, ConcurrentReadSeesWholeTexts) {
  // Longer than any short-string buffer, so each replacement frees heap memory.
  const Text a(300, 'a');
  const Text b(7000, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> readsSeen{0};
  std::thread worker([&] {
    while (!done.load()) {
      const Text seen = directory.current();
      if (!(seen.empty() || seen == a || seen == b)) torn.fetch_add(1);
      readsSeen.fetch_add(1);
    }
  });
  const ShowDirectory ignore = [](const Text&) {};
  for (int i = 0; i < 4000 || readsSeen.load() < 100; ++i) {
    browser.answers = {i % 3 == 2 ? Text() : i % 2 ? a : b};
    directory.select(ignore);
  }
  done.store(true);
  worker.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(readsSeen.load(), 100);
}

}  // namespace
}  // namespace vardelm
