// What the settings need from the platform. The flows take a ProfileStore and a
// FolderBrowser as arguments, so tests hand them fakes. Backends: settings_win.cpp (profile
// functions, shell browser), settings_posix.cpp (our own INI file, no browser).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/file_system.h"

namespace vardelm {

// The largest value a read gives back is one byte less than this.
constexpr size_t kProfileBufferSize = 10240;

// Profile (INI) files: one value per section and key.
class ProfileStore {
 public:
  virtual ~ProfileStore() = default;
  // The key's value, at most kProfileBufferSize - 1 bytes; empty when the file, the
  // section or the key is missing.
  virtual Text read(const Text& file, const Text& section, const Text& key) = 0;
  // Creates the file, section or key where missing and replaces the value. False when
  // the file could not be written.
  virtual bool write(const Text& file, const Text& section, const Text& key, const Text& value) = 0;
};

// Shows the folder browser with the title; the chosen path or empty.
using FolderBrowser = std::function<Text(const Text& title)>;

ProfileStore& platformProfileStore();
Text platformBrowseForFolder(const Text& title);
// The running program's full path as the system reports it (its separator is
// kPathSeparator), and whether it is code page 936 text (Windows) or the file
// system's plain bytes.
Text platformProgramPath();
extern const bool kProgramPathIsCp936;

// A directory text as a path the platform's file functions take: unchanged on Windows,
// converted to UTF-8 natively. nullopt when the text is not code page 936.
std::optional<std::string> directoryAsPath(const Text& directory);

}  // namespace vardelm
