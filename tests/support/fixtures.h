// Small builders for patch files, archives and scratch folders, shared by the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm::test {

// A path text as the program holds it (code page 936 on Windows, the file system's bytes
// elsewhere) as a path the standard library opens, and back. On Windows both go through
// the wide calls, so the tests name the same files under any ANSI code page.
// Backends: fixtures_posix.cpp, fixtures_win.cpp.
std::filesystem::path textPath(const std::string& text);
Text pathText(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as the program's own path text.
  Text text() const { return pathText(path_); }
  Text file(const std::string& name) const { return text() + kPathSeparator + name; }

 private:
  std::filesystem::path path_;
};

// A FIFO at path, natively; false on Windows, which has no such node in its folders.
bool makeFifo(const std::string& path);
// A device node every user may name but none may replace: /dev/null, or NUL on Windows.
extern const char kNullDevice[];

// Whole files, by path text; both throw std::runtime_error when the file cannot be used.
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
void writeFile(const std::string& path, const std::string& bytes);
Bytes toBytes(const std::string& s);

// The 112 bytes every patch starts with, written out here apart from the product's own
// constant: were that one changed, the patches built below would no longer read.
extern const std::string kPatchSignature;

// The bytes of a patch file: kPatchSignature, count, payload length, payload, manifest.
Bytes patchBytes(int32_t count, const Bytes& payload, const std::string& manifest);

// A payload of `length` bytes made to hurt: filler, with a whole, valid journal of
// `archive` (as the installer's own writer makes it) ending at byte `end`; completed, it
// would fill the archive's first block with '!'. L + end must be a multiple of 64, where
// the writer's journals end; throws when no journal ends there.
Bytes forgedJournalPayload(const Bytes& archive, int64_t end, int64_t length);

struct TestRecord {
  std::string name;  // up to 260 bytes; shorter names are zero-padded
  int32_t dataOffset = 0;
  int32_t valueA = 0;
  int32_t valueB = 0;
};

// An archive: 50 header bytes (a recognisable pattern), the count, the records (each
// with a distinct trailer pattern), then tail bytes standing for the members' data.
Bytes archiveBytes(const std::vector<TestRecord>& records, const Bytes& tail = toBytes("DATA"));
// The same with a stated count that may differ from the records present.
Bytes archiveBytes(int32_t statedCount, const std::vector<TestRecord>& records, const Bytes& tail);

// A backup file's bytes laid out as vpatch backup writes them, for any L and saved part
// (a forged one too): the header, saved (its H bytes), the checksum of data (standing for
// the archive's bytes H .. L) and the file's own checksum over them.
Bytes sealedBackup(int64_t archiveLength, const Bytes& saved, const Bytes& data);
// A backup's own checksum made again, after a test changed its other bytes.
void resealBackup(Bytes& backup);

// The record k of an archive image, decoded.
TestRecord recordAt(const Bytes& archive, int k);

// The sample game of the demo and docs/CLI.md's worked example: gameDir/Data.qpk
// (4 records, 6270 bytes) and a patch for three of its members. The folder must exist.
void writeSampleGame(const std::string& gameDir, const std::string& patchPath);
// That Data.qpk's bytes: its index ends at 1270, its records point at 1000 to 4000.
Bytes sampleGameArchive();

// The int32 whose four little-endian bytes are these (a record value that spells text).
int32_t spelled(const char* four);

}  // namespace vardelm::test
