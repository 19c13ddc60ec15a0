#include "cli/exit_codes.h"

namespace vardelm::cli {

namespace {

// The footer's width, as CLI11 lays out the options above it.
constexpr size_t kFooterWidth = 88;

// "  2  usage error, ..." with the rest of the meaning under its first word.
std::string codeLine(const ExitCodeLine& line) {
  const std::string lead = "  " + std::to_string(line.code) + "  ";
  const std::string indent(lead.size(), ' ');
  std::string out = lead;
  size_t column = lead.size();
  bool first = true;
  const std::string meaning = line.meaning;
  for (size_t at = 0; at < meaning.size();) {
    size_t end = meaning.find(' ', at);
    if (end == std::string::npos) end = meaning.size();
    const std::string word = meaning.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!first && column + 1 + word.size() > kFooterWidth) {
      out += "\n" + indent;
      column = indent.size();
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out;
}

}  // namespace

const CommandExitCodes* exitCodesOf(const std::string& command) {
  for (const CommandExitCodes& codes : kCommandExitCodes)
    if (command == codes.command) return &codes;
  return nullptr;
}

std::string exitCodesFooter(const std::string& command) {
  const CommandExitCodes* codes = exitCodesOf(command);
  if (!codes) return std::string();
  std::string footer = std::string(codes->heading) + ":";
  for (size_t i = 0; i < codes->count; ++i) footer += "\n" + codeLine(codes->lines[i]);
  return footer;
}

}  // namespace vardelm::cli
