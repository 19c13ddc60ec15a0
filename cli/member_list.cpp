#include "cli/member_list.h"

#include <utility>

namespace vardelm::cli {

std::string memberListHeading(size_t entries) {
  return "# " + std::to_string(entries) +
         " entries; in this folder, vpatch pack OUT.patch --list " + kMemberListName +
         " packs them again\n";
}

std::string memberListLine(const std::string& name, const std::string& file, int32_t valueA,
                           int32_t valueB) {
  // A name beginning with "#", or with "\"s and then "#", gets one "\" more, since a line
  // beginning with "#" is a comment.
  const size_t hash = name.find_first_not_of('\\');
  const std::string field = hash != std::string::npos && name[hash] == '#' ? "\\" + name : name;
  return field + "|" + file + "|" + std::to_string(valueA) + "|" + std::to_string(valueB) + "\n";
}

std::vector<MemberListLine> memberListLines(std::string list) {
  if (list.compare(0, 3, "\xEF\xBB\xBF") == 0) list.erase(0, 3);  // as Notepad saves it
  std::vector<MemberListLine> lines;
  size_t lineNumber = 0;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line beginning with "#" is a comment. A name beginning with "#" is written "\#":
    // a line beginning with "\"s and then "#" loses its first "\" ("\\#" names "\#...").
    if (line.empty() || line[0] == '#') continue;
    const size_t hash = line.find_first_not_of('\\');
    if (hash > 0 && hash != std::string::npos && line[hash] == '#') line.erase(0, 1);
    lines.push_back({lineNumber, std::move(line)});
  }
  return lines;
}

std::optional<MemberListFields> memberListFields(const std::string& line) {
  const size_t first = line.find('|');
  const size_t last = line.rfind('|');
  const size_t second =
      last == std::string::npos || last == 0 ? std::string::npos : line.rfind('|', last - 1);
  if (first == std::string::npos || second == std::string::npos || second <= first)
    return std::nullopt;
  return MemberListFields{line.substr(0, first), line.substr(first + 1, second - first - 1),
                          line.substr(second + 1, last - second - 1), line.substr(last + 1)};
}

}  // namespace vardelm::cli
