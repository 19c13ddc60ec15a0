// Stand-ins for Config.ini and the folder browser, handed to the settings objects a
// test builds.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "settings/settings_backend.h"

namespace vardelm::test {

// Profile files in memory, counting every access.
class FakeProfileStore : public ProfileStore {
 public:
  Text read(const Text& file, const Text& section, const Text& key) override {
    ++reads;
    files.push_back(file);
    const auto it = values.find({file, section, key});
    return it == values.end() ? Text() : it->second;
  }
  bool write(const Text& file, const Text& section, const Text& key, const Text& value) override {
    ++writes;
    files.push_back(file);
    if (failWrites) return false;
    values[{file, section, key}] = value;
    return true;
  }

  std::map<std::tuple<Text, Text, Text>, Text> values;
  std::vector<Text> files;  // the file of every access
  int reads = 0;
  int writes = 0;
  bool failWrites = false;
};

// A browser that gives the queued answers in turn (empty: the user cancelled).
class FakeBrowser {
 public:
  // The browser to give the object under test; this fake must outlive it.
  FolderBrowser browser() {
    return [this](const Text& title) {
      titles.push_back(title);
      if (answers.empty()) return Text();
      Text answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
  int calls() const { return static_cast<int>(titles.size()); }

  std::deque<Text> answers;
  std::vector<Text> titles;
};

}  // namespace vardelm::test
