// The worked example of docs/CLI.md, run as it is written there: each line of its shell
// block in a fresh folder, and what the dry run and list print held against the text
// blocks that follow it. Changing vpatch's output, or the page, without the other fails
// here. The page is copied beside this test program when it is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/text/cp936.h"
#include "settings/program_directory.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

std::vector<std::string> docLines() {
  const Bytes bytes = readFile(programDirectory() + "/CLI.md");
  std::vector<std::string> lines;
  std::string line;
  for (const uint8_t b : bytes) {
    if (b == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (b != '\r') {
      line += static_cast<char>(b);
    }
  }
  lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& s) {
  const size_t start = s.find_first_not_of(' ');
  return start == std::string::npos ? "" : s.substr(start, s.find_last_not_of(' ') - start + 1);
}

// The fenced block ("```sh", "```text") that starts first at or after line `at`, its
// lines without the fence's indentation; `at` moves past it and prose to the text between.
std::vector<std::string> nextBlock(const std::vector<std::string>& lines, size_t& at,
                                   const std::string& fence, std::string* prose = nullptr) {
  for (; at < lines.size(); ++at) {
    if (trimmed(lines[at]) != fence) {
      if (prose) *prose += lines[at] + "\n";
      continue;
    }
    const size_t indent = lines[at].find_first_not_of(' ');
    std::vector<std::string> block;
    for (++at; at < lines.size() && trimmed(lines[at]) != "```"; ++at)
      block.push_back(lines[at].size() > indent ? lines[at].substr(indent) : "");
    ++at;
    return block;
  }
  ADD_FAILURE() << "no " << fence << " block";
  return {};
}

// One line of the shell block as sh splits these simple ones: single quotes are literal,
// double quotes keep "$bin/..." as one word, "#" starts a comment, "&&" joins commands.
std::vector<std::vector<std::string>> commandsOf(const std::string& line) {
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"') {
      const size_t end = line.find(c, i + 1);
      word += line.substr(i + 1, end - i - 1);
      inWord = true;
      i = end;
    } else if (c == ' ' || c == '#') {
      if (inWord) commands.back().push_back(word);
      word.clear();
      inWord = false;
      if (c == '#') return commands;
    } else {
      word += c;
      inWord = true;
    }
    if (!inWord && !commands.back().empty() && commands.back().back() == "&&") {
      commands.back().pop_back();
      commands.emplace_back();
    }
  }
  if (inWord) commands.back().push_back(word);
  return commands;
}

// printf as the example uses it: backslash escapes, and "%s" once per argument.
std::string printfOf(const std::string& format, const std::vector<std::string>& args) {
  const auto expand = [](const std::string& f, const std::string* arg) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i] == '\\' && i + 1 < f.size() && f[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else if (arg && f.compare(i, 2, "%s") == 0) {
        out += *arg;
        ++i;
      } else {
        out += f[i];
      }
    }
    return out;
  };
  if (args.empty()) return expand(format, nullptr);
  std::string out;
  for (const std::string& a : args) out += expand(format, &a);
  return out;
}

struct Step {
  std::vector<std::string> args;
  VpatchRun run;
};

// Runs the block's lines in root, which stands for the folder the example makes and
// enters; returns each vpatch run in order.
std::vector<Step> runBlock(const std::vector<std::string>& block, const TempDir& root) {
  std::vector<std::string> lines;  // with the lines that end in "\\" joined to the next
  for (const std::string& part : block) {
    if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\\') {
      lines.back().back() = ' ';
      lines.back() += part;
    } else {
      lines.push_back(part);
    }
  }
  std::vector<Step> steps;
  std::string made;  // the folder the example makes, as it names it
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    for (std::vector<std::string> words : commandsOf(line)) {
      if (words.empty() || words[0].rfind("bin=", 0) == 0) continue;
      std::string into;  // a "> FILE" redirection
      if (words.size() > 2 && words[words.size() - 2] == ">") {
        into = words.back();
        words.resize(words.size() - 2);
      }
      const std::vector<std::string> rest(words.begin() + 1, words.end());
      if (words[0] == "mkdir" && rest.size() == 2 && rest[0] == "-p") {
        made = rest[1];
      } else if (words[0] == "cd" && rest.size() == 1 && made.rfind(rest[0] + "/", 0) == 0) {
        std::filesystem::create_directories(root.path() / made.substr(rest[0].size() + 1));
      } else if (words[0] == "$bin/vardelm-sample" && rest.size() == 2) {
        writeSampleGame(root.file(rest[0]), root.file(rest[1]));
      } else if (words[0] == "printf" && !rest.empty() && !into.empty()) {
        writeFile(root.file(into), printfOf(rest[0], {rest.begin() + 1, rest.end()}));
      } else if (words[0] == "$bin/vpatch" && into.empty()) {
        steps.push_back({rest, runVpatchUtf8(rest, root.text())});
      } else {
        ADD_FAILURE() << "the test does not know this command of the example";
      }
    }
  }
  return steps;
}

// A text of the page in the terminal's encoding, with the archive's path spelled as vpatch
// spells it here.
std::string asPrinted(const std::vector<std::string>& block) {
  std::string utf8;
  for (const std::string& line : block) utf8 += line + "\n";
  std::string text = utf8ToCp936(utf8).value();
  for (size_t at; (at = text.find("game/Data.qpk")) != std::string::npos;)
    text.replace(at, 13, "game{/}Data.qpk");
  return term(text);
}

const Step* stepOf(const std::vector<Step>& steps, const std::string& command) {
  for (const Step& s : steps)
    if (!s.args.empty() && s.args[0] == command) return &s;
  ADD_FAILURE() << "the example runs no vpatch " << command;
  return nullptr;
}

TEST(DocExample, PrintsWhatTheCommandReferenceShows) {
  const std::vector<std::string> lines = docLines();
  size_t at = 0;
  while (at < lines.size() && lines[at].find("worked example") == std::string::npos) ++at;
  ASSERT_LT(at, lines.size()) << "no worked example in CLI.md";
  const std::vector<std::string> example = nextBlock(lines, at, "```sh");
  std::string said;
  const std::vector<std::string> dryRun = nextBlock(lines, at, "```text", &said);
  const std::vector<std::string> listed = nextBlock(lines, at, "```text");
  const std::vector<std::string> fromList = nextBlock(lines, at, "```sh");
  std::smatch code;
  ASSERT_TRUE(std::regex_search(said, code, std::regex(R"(\(exit code (\d)\))"))) << said;

  TempDir root;
  const std::vector<Step> steps = runBlock(example, root);
  ASSERT_EQ(steps.size(), 4u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0]);
    EXPECT_EQ(s.run.err, "");
    const bool predicted = s.args[0] == "inspect" || s.args[0] == "install";
    EXPECT_EQ(s.run.exitCode, predicted ? std::stoi(code[1]) : 0) << s.run.err;
  }
  const Step* inspect = stepOf(steps, "inspect");
  const Step* list = stepOf(steps, "list");
  ASSERT_TRUE(inspect && list);
  EXPECT_EQ(inspect->run.out, asPrinted(dryRun));
  EXPECT_EQ(list->run.out, asPrinted(listed));

  // The list-file way of the same example makes the same patch.
  const Bytes packed = readFile(root.file("my.patch"));
  const std::vector<Step> again = runBlock(fromList, root);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].run.exitCode, 0) << again[0].run.err;
  EXPECT_TRUE(readFile(root.file("my.patch")) == packed) << "the list made another patch";
}

}  // namespace
}  // namespace vardelm::test
