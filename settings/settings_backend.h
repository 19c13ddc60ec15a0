// What the settings need from the platform. The flows take a ProfileStore and a
// FolderBrowser as arguments, so tests hand them fakes. Backends: settings_win.cpp (profile
// functions, shell browser), settings_posix.cpp (our own INI code, no browser).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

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

// Larger than any Config.ini the program writes by far; a bigger file is not one of
// ours, and reading it whole would cost memory without end (a link to /dev/zero).
inline constexpr int64_t kMaxProfileFileSize = int64_t{1} << 20;

// Profile files through our own reader and writer (ini_file.h), on the file's bytes as
// the file seam reads and writes them whole: natively always, and on Windows wherever
// the system's profile functions would convert the file through an ANSI code page other
// than 936. Only a regular file of at most kMaxProfileFileSize bytes is read, and a file
// that cannot be read is never written; a missing one reads as empty and is created.
class IniProfileStore : public ProfileStore {
 public:
  explicit IniProfileStore(FileSystem& fs) : fs_(fs) {}
  Text read(const Text& file, const Text& section, const Text& key) override;
  bool write(const Text& file, const Text& section, const Text& key, const Text& value) override;

 private:
  // The whole file; an empty text when it does not exist, nullopt when it cannot be read
  // or is too large.
  std::optional<std::string> readFile(const Text& file);

  FileSystem& fs_;
};

// Shows the folder browser with the title; the chosen path or empty.
using FolderBrowser = std::function<Text(const Text& title)>;

ProfileStore& platformProfileStore();
Text platformBrowseForFolder(const Text& title);
// The running program's full path as the system reports it (its separator is
// kPathSeparator; code page 936 text where kPathIsCp936 says so). Empty when the system gives no
// whole path the program can use: on Windows one of MAX_PATH characters or more, or one that code
// page 936 cannot write.
Text platformProgramPath();

// A directory text as a path the platform's file functions take: unchanged on Windows,
// converted to UTF-8 natively. nullopt when the text is not code page 936.
std::optional<std::string> directoryAsPath(const Text& directory);

}  // namespace vardelm
