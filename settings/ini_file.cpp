// The profile layout as Wine's and Windows' profile functions keep it: the file is read
// into sections of keys, changed, and written back whole.
#include "settings/ini_file.h"

#include <vector>

#include "settings/settings_backend.h"

namespace vardelm {

namespace {

struct Key {
  std::string name;
  std::optional<std::string> value;  // nullopt: a line without '=' (a comment, say)
};

struct Section {
  std::string name;  // empty for the lines before the first header
  std::vector<Key> keys;
};

// The profile functions take CR and ^Z (a DOS end of file) for white space as well.
bool isProfileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isProfileSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isProfileSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Offset of the last single-byte c in line, or npos; second bytes are skipped.
size_t lastSingleByte(std::string_view line, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<uint8_t>(line[i]);
    if (isLeadByte(b)) {
      ++i;
    } else if (line[i] == c) {
      found = i;
    }
  }
  return found;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare without regard to case; only single-byte letters have a case here.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (isLeadByte(static_cast<uint8_t>(a[i]))) {
      if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
      ++i;
    } else if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

std::vector<Section> parse(std::string_view content) {
  std::vector<Section> sections(1);
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = trimmed(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty()) continue;

    if (line.front() == '[') {
      const size_t close = lastSingleByte(line, ']');
      if (close != std::string_view::npos) {
        sections.push_back(Section{std::string(line.substr(1, close - 1)), {}});
        continue;
      }
      // A header without its ']' is read as a key line.
    }

    Key key;
    const size_t equals = line.find('=');  // '=' is never a second byte
    if (equals == std::string_view::npos) {
      key.name = std::string(line);
    } else {
      key.name = std::string(trimmed(line.substr(0, equals)));
      key.value = std::string(trimmed(line.substr(equals + 1)));
    }
    // Like the profile functions, a run of lines with an empty name keeps only its first.
    std::vector<Key>& keys = sections.back().keys;
    if (key.name.empty() && !keys.empty() && keys.back().name.empty()) continue;
    keys.push_back(std::move(key));
  }
  return sections;
}

std::string serialise(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& section : sections) {
    if (!section.name.empty()) out += "[" + section.name + "]\r\n";
    for (const Key& key : section.keys) {
      out += key.name;
      if (key.value) out += "=" + *key.value;
      out += "\r\n";
    }
  }
  return out;
}

Section* findSection(std::vector<Section>& sections, std::string_view name) {
  for (Section& section : sections)
    if (!section.name.empty() && sameName(section.name, name)) return &section;
  return nullptr;
}

Key* findKey(Section& section, std::string_view name) {
  for (Key& key : section.keys)
    if (sameName(key.name, name)) return &key;
  return nullptr;
}

}  // namespace

Text readProfileValue(std::string_view content, const Text& section, const Text& key,
                      size_t bufferSize) {
  std::vector<Section> sections = parse(content);
  Section* found = findSection(sections, trimmed(section));
  Key* entry = found ? findKey(*found, trimmed(key)) : nullptr;
  if (!entry || !entry->value || bufferSize == 0) return Text();

  std::string_view value = *entry->value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return Text(value.substr(0, bufferSize - 1));
}

std::optional<std::string> writeProfileValue(std::string_view content, const Text& section,
                                             const Text& key, const Text& value) {
  std::vector<Section> sections = parse(content);
  const std::string_view sectionName = trimmed(section);
  const std::string_view keyName = trimmed(key);
  std::string_view newValue = value;
  while (!newValue.empty() && isProfileSpace(newValue.front())) newValue.remove_prefix(1);

  Section* found = findSection(sections, sectionName);
  if (!found) {
    sections.push_back(Section{std::string(sectionName), {}});
    found = &sections.back();
  }
  Key* entry = findKey(*found, keyName);
  if (!entry) {
    found->keys.push_back(Key{std::string(keyName), std::nullopt});
    entry = &found->keys.back();
  } else if (entry->value && *entry->value == newValue) {
    return std::nullopt;
  }
  entry->value = std::string(newValue);
  return serialise(sections);
}

std::optional<std::string> IniProfileStore::readFile(const Text& file) {
  WholeFile whole = readWholeFile(file, kMaxProfileFileSize, fs_);
  if (whole.bytes) return std::move(whole.bytes);
  if (!whole.opened && whole.failure.kind == FailureKind::NotFound) return std::string();
  return std::nullopt;
}

Text IniProfileStore::read(const Text& file, const Text& section, const Text& key) {
  const auto content = readFile(file);
  if (!content) return Text();
  return readProfileValue(*content, section, key, kProfileBufferSize);
}

bool IniProfileStore::write(const Text& file, const Text& section, const Text& key,
                            const Text& value) {
  // A file that exists but cannot be read is left alone rather than replaced.
  const auto content = readFile(file);
  if (!content) return false;
  const auto changed = writeProfileValue(*content, section, key, value);
  // In place, as the profile functions write: a temporary file would be left beside
  // Config.ini by a kill.
  return !changed || writeWholeFile(file, *changed, fs_);
}

}  // namespace vardelm
