// What the vpatch tests share: the terminal's form of a text, and a folder of small
// archives, patches and member files for the cases to work on.
#pragma once

#include <string>
#include <vector>

#include "core/text/bytes.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {

// A code page 936 text (source literals are compiled to it) as vpatch prints it and
// takes it in arguments: UTF-8 natively, unchanged on Windows. "{/}" becomes the
// platform's path separator.
std::string term(const std::string& cp936);

// Writes a new file through the program's own file layer, so a name outside ASCII means
// the same bytes as it does to vpatch (the C++ library may spell it otherwise on Windows).
void writeLocalFile(const std::string& path, const Bytes& bytes);

// The records of the sample archive game/Data.qpk.
std::vector<TestRecord> sampleRecords();

// A folder holding:
//   game/Data.qpk      the sample archive (4 records)
//   short/Data.qpk     an archive stating 5 records of which 2 lie inside the file
//   a.bin "abc", empty.bin (no bytes), zeros.bin (00 00 1A 00), title.dds "NEW TITLE"
//   good.patch         title.dds and 村庄.map: both in the archive
//   partial.patch      title.dds, nothing.dds, title.dds again
//   notpatch.bin       no signature
//   negative.patch     N = -1
//   short.patch        N = 3 with one manifest line
//   odd.patch          a name holding CR, offsets outside the payload
//   cutline.patch      N = 1, its line without CR LF (as a patch cut in its last field)
//   longm.patch        N = 0, M = 100 with 5 payload bytes present
//   ok.lst, badline.lst, endmark.lst, emoji.lst, noname.lst   pack lists (UTF-8)
//   long.lst           one name of 131 characters, 262 bytes in code page 936
class CaseFolder {
 public:
  CaseFolder();
  const TempDir& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

// vpatch run in a fresh CaseFolder, its arguments code page 936 texts (given through term()).
VpatchRun runInCaseFolder(const std::vector<std::string>& args);

}  // namespace vardelm::test
