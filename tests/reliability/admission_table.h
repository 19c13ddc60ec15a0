// The conditions an install's admission meets, as the real vpatch meets them natively
// (admission_table_test_posix.cpp) and as vpatch.exe under Wine
// (admission_table_test_win.cpp): what `inspect --dir` predicts must be what `install`
// then does. Here are what both share: the fixtures, and how each command's words are
// read from its output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vardelm::test {

// An exit code and the texts of the boxes, in order, as vpatch printed them.
struct Said {
  int exitCode = -1;
  std::vector<std::string> texts;
};

// inspect --dir: the lines under "vpatch install would say:", or, for an archive that
// would not open (nothing on standard output), its lines on standard error before the
// reason.
Said predictedBy(int exitCode, const std::string& out, const std::string& err);
// install: its lines on either stream but the reasons ("vpatch install: ..."), the
// notice of a completed interrupted install and the advice to run repair.
Said saidBy(int exitCode, const std::string& out, const std::string& err);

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
// Installs patch into directory's Data.qpk until its first record write fails: the
// payload and the journal are on the disk, no record rewritten.
void interruptInstall(const std::string& directory, const std::string& patchPath);

}  // namespace vardelm::test
