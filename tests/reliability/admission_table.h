// The conditions an install's admission meets, as the real vpatch meets them natively
// (admission_table_test_posix.cpp) and as vpatch.exe under Wine
// (admission_table_test_win.cpp): what `inspect --dir` predicts must be what `install`
// then does. Here are what both share: the fixtures, and how each command's words are
// read from its output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vardelm::test {

// What one run of vpatch gave.
struct Output {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// One condition of the table: the exit code the install must give, and whether it
// changes the archive.
struct Condition {
  const char* what;
  int exitCode;
  bool writes;
};

// Runs `inspect PATCH --dir GAME`, then `install --dir GAME PATCH`, through run, and
// checks that what the dry run predicts (its exit code, and the texts under "vpatch
// install would say:" or, for an archive that would not open, before its reason) is
// what the install then says (its texts but the reasons, the notice of a completed
// interrupted install and the advice to run repair), that the code is the condition's,
// that the dry run writes nothing and that the install writes only when it is to.
void checkCondition(const Condition& condition, const std::string& game, const std::string& patch,
                    const std::function<Output(const std::vector<std::string>&)>& run);

// A code page 936 text as vpatch prints it here: UTF-8 natively, unchanged on Windows
// (the output goes to a file). Each platform's test defines it.
std::string terminalText(const char* cp936);

// What a refused install must leave as it was: a small archive whole; for a large
// (sparse) one its length and first 4 KiB. Empty when there is no such file.
Bytes archiveSnapshot(const std::string& path);

// The archive of the table: records "a" and "b" and some data after them.
Bytes tableArchive();
// A patch for a and b: a payload of payloadSize bytes, a's data at 0, b's at bOffset.
Bytes tablePatch(int32_t payloadSize, int32_t bOffset);
// A patch for a whose payload ends in a valid journal for archive (its header block
// overwritten): kept at the archive's end, the next install would complete it.
Bytes journalEndingPatch(const Bytes& archive);

}  // namespace vardelm::test
