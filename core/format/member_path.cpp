#include "core/format/member_path.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

namespace vardelm {

namespace {

// The parts between "\" and "/". Both are single bytes that a double-byte character may
// hold as its second byte ("\" is 0x5C), so the text is walked character by character.
std::vector<Text> partsOf(const Text& name) {
  std::vector<Text> parts(1);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (isLeadByte(b) && i + 1 < name.size()) {
      parts.back() += name.substr(i, 2);
      ++i;
    } else if (b == '\\' || b == '/') {
      parts.emplace_back();
    } else {
      parts.back() += name[i];
    }
  }
  return parts;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isDevice(const Text& part) {
  // Windows takes "NUL.txt" and "NUL  " for the device too: the name before the first
  // dot, spaces at its end dropped.
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = upperAscii(base);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

// Only dots and spaces, two dots or more: "..", and the forms Windows trims to it.
bool isParent(const Text& part) {
  return std::count(part.begin(), part.end(), '.') >= 2 &&
         part.find_first_not_of(". ") == Text::npos;
}

Text fitPart(const Text& part) {
  Text out;
  for (size_t i = 0; i < part.size(); ++i) {
    const auto b = static_cast<uint8_t>(part[i]);
    if (isLeadByte(b) && i + 1 < part.size()) {
      out += part.substr(i, 2);
      ++i;
    } else if (b < 0x20 || b == 0x7F ||
               std::string_view("<>\"?*|").find(part[i]) != std::string_view::npos) {
      out += '_';
    } else {
      out += part[i];
    }
  }
  if (out.empty() || out.back() == '.' || out.back() == ' ') out += '_';
  return out;
}

// "name~k.ext" for a file, "name~k" for a folder; an extension is a dot after the first
// byte, followed by no double-byte character that could hide another dot.
Text numbered(const Text& part, int k, bool file) {
  size_t dot = Text::npos;
  if (file) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (isLeadByte(static_cast<uint8_t>(part[i]))) {
        ++i;
      } else if (part[i] == '.' && i > 0) {
        dot = i;
      }
    }
  }
  const std::string mark = "~" + std::to_string(k);
  return dot == Text::npos ? part + mark : part.substr(0, dot) + mark + part.substr(dot);
}

Text joined(const std::vector<Text>& parts, size_t count) {
  Text out;
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace

MemberPathFault memberPathFault(const Text& name) {
  if (name.empty()) return MemberPathFault::Empty;
  if (name[0] == '\\' || name[0] == '/') return MemberPathFault::Root;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return MemberPathFault::Drive;
  // ":" is below 0x40, never the second byte of a character.
  if (name.find(':') != Text::npos) return MemberPathFault::Stream;
  const std::vector<Text> parts = partsOf(name);
  for (const Text& part : parts)
    if (isParent(part)) return MemberPathFault::Parent;
  for (const Text& part : parts)
    if (isDevice(part)) return MemberPathFault::Device;
  return MemberPathFault::None;
}

Text foldedPath(const Text& path) {
  Text out = path;
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<uint8_t>(out[i]);
    if (!isLeadByte(b) || i + 1 == out.size()) {
      if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 0x20);
      continue;
    }
    // The letters code page 936 has in both cases, lower to upper.
    auto t = static_cast<uint8_t>(out[i + 1]);
    if (b == 0xA3 && t >= 0xE1 && t <= 0xFA)
      t -= 0x20;  // full-width Latin
    else if (b == 0xA6 && t >= 0xC1 && t <= 0xD8)
      t -= 0x20;  // Greek
    else if (b == 0xA7 && t >= 0xD1 && t <= 0xF1)
      t -= 0x30;  // Cyrillic
    else if (b == 0xA2 && t >= 0xA1 && t <= 0xAA)
      t += 0x50;  // Roman numerals
    out[i + 1] = static_cast<char>(t);
    ++i;
  }
  return out;
}

std::vector<Text> memberFilePaths(const std::vector<Text>& names,
                                  const std::vector<Text>& reserved) {
  std::set<Text> files;    // folded
  std::set<Text> folders;  // folded, every folder a path passes through
  for (const Text& r : reserved) files.insert(foldedPath(r));
  // For a path that was taken, the number its "~k" took last, keyed by "F" or "D" (a
  // file's or a folder's series) and the folded path before its number. Paths only ever
  // get taken, so every lower number is still taken and the next try starts there: a
  // name repeated n times costs about 2n tries in all, not n * n / 2. (A folder's number
  // stays free for the next file in it, so it is tried again first.)
  std::map<Text, int> nextNumber;
  const auto taken = [&](const Text& key) { return files.count(key) || folders.count(key); };
  std::vector<Text> paths;
  paths.reserve(names.size());
  for (const Text& name : names) {
    std::vector<Text> parts = partsOf(name);
    for (Text& part : parts) part = fitPart(part);
    // A folder where an earlier member is a file takes another name.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const Text key = foldedPath(joined(parts, i + 1));
      if (!files.count(key)) continue;
      const Text base = parts[i];
      int& k = nextNumber.emplace("D" + key, 2).first->second;
      for (;; ++k) {
        parts[i] = numbered(base, k, false);
        if (!files.count(foldedPath(joined(parts, i + 1)))) break;
      }
    }
    const Text key = foldedPath(joined(parts, parts.size()));
    if (taken(key)) {
      const Text leaf = parts.back();
      int& k = nextNumber.emplace("F" + key, 2).first->second;
      for (;; ++k) {
        parts.back() = numbered(leaf, k, true);
        if (!taken(foldedPath(joined(parts, parts.size())))) break;
      }
    }
    for (size_t i = 1; i < parts.size(); ++i) folders.insert(foldedPath(joined(parts, i)));
    files.insert(foldedPath(joined(parts, parts.size())));
    paths.push_back(joined(parts, parts.size()));
  }
  return paths;
}

}  // namespace vardelm
