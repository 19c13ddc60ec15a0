// The conditions an install's admission meets, as the real vpatch meets them natively
// (admission_table_test_posix.cpp) and as vpatch.exe under Wine
// (admission_table_test_win.cpp): what `inspect --dir` predicts must be what `install`
// then does. Here are what both share: the fixtures, and how each command's words are
// read from its output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/install/install_lock.h"
#include "core/platform/file_handle.h"
#include "core/text/bytes.h"
#include "tests/support/fixtures.h"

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

inline constexpr int32_t kTablePayload = 64 * 1024;

// One case's game folder and what holds it in its condition while vpatch runs; each
// system's test adds what its own conditions need.
struct Site {
  virtual ~Site() = default;
  TempDir dir;
  std::string game = dir.file("game");
  std::string patch = dir.file("case.patch");
  FileHandle holder;  // with lock: another install holding the archive
  std::unique_ptr<InstallLock> lock;

  std::string archive() const;
  // The game folder with the archive, and the patch beside it.
  void writeGame(const Bytes& archive, const Bytes& patchData);
  // An archive of length bytes that costs no disk: the table's records, then a hole.
  void writeSparseGame(int64_t length, const Bytes& patchData);
};

template <typename S>
struct TableCase {
  Condition condition;
  std::function<std::string(S&)> prepare;  // "" when the condition holds here
};

// What a folder shows alike on every system: no archive, a held lock, the 4 GiB limit, an
// offset at 2^32, a pending journal, a payload ending in one, and all fine.
std::vector<TableCase<Site>> portableCases();

// Each case whose condition can be had here (its prepare gives ""), run and checked;
// the others noted.
template <typename S>
void runTable(const std::vector<TableCase<S>>& cases,
              const std::function<Output(S&, const std::vector<std::string>&)>& run) {
  int ran = 0;
  for (const TableCase<S>& c : cases) {
    SCOPED_TRACE(c.condition.what);
    S site;
    if (const std::string why = c.prepare(site); !why.empty()) {
      std::printf("[note] %s: %s\n", c.condition.what, why.c_str());
      continue;
    }
    ++ran;
    checkCondition(c.condition, site.game, site.patch,
                   [&](const std::vector<std::string>& args) { return run(site, args); });
  }
  std::printf("[figures] admission table: %d of %zu conditions run here\n", ran, cases.size());
}

// The portable cases, for a system's own site type.
template <typename S>
std::vector<TableCase<S>> portableCasesFor() {
  std::vector<TableCase<S>> cases;
  for (const TableCase<Site>& c : portableCases())
    cases.push_back({c.condition, [prepare = c.prepare](S& s) { return prepare(s); }});
  return cases;
}

}  // namespace vardelm::test
