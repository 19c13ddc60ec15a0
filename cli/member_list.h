// The member list: the UTF-8 text file that unpack writes beside the members it writes
// out and that pack --list reads, one "name|file|valueA|valueB" line an entry. A line
// beginning with "#" is a comment; a name beginning with "#" (or with "\"s and then "#")
// is written with one "\" more. Lines end in LF or CR LF; a leading BOM (as Notepad saves
// it) is no part of the first line. docs/CLI.md (vpatch pack, vpatch unpack) tells it to
// authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vardelm::cli {

// The name unpack gives the list; no member's file takes it.
inline constexpr char kMemberListName[] = "vpatch-list.txt";

// The list's first line as unpack writes it: a comment saying how to pack them again.
std::string memberListHeading(size_t entries);

// One entry's line, its name and file UTF-8, ending in LF.
std::string memberListLine(const std::string& name, const std::string& file, int32_t valueA,
                           int32_t valueB);

// An entry's line of a list, its comments and blank lines left out, its "\#" taken back
// to "#", without its line end.
struct MemberListLine {
  size_t number = 0;  // from 1, as an editor counts them
  std::string text;
};
std::vector<MemberListLine> memberListLines(std::string list);

// A line's four fields, still UTF-8 text: the file is the text between the first "|" and
// the last two, so only the name may not hold one. nullopt for fewer than four.
struct MemberListFields {
  std::string name;
  std::string file;
  std::string valueA;
  std::string valueB;
};
std::optional<MemberListFields> memberListFields(const std::string& line);

}  // namespace vardelm::cli
