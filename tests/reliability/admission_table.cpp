/*
 * Runs each admission condition twice against one game folder, first as a dry run and then as an
 * install, and compares what the two runs print and return. A case's prepare function sets up the
 * folder in a Site, which must outlive both runs because it owns the files and the held lock.
 * checkCondition then snapshots the archive around the runs, and two parsers reduce the
 * differently laid out outputs to one comparable form. The remaining functions build the small
 * archives and patches that bring about each condition.
 */
#include "tests/reliability/admission_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/format/archive_format.h"
#include "core/format/patch_file.h"
#include "core/install/apply_patch.h"
#include "core/install/install_journal.h"
#include "core/install/install_outcome.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
  // "a", "" and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  // When s is shorter than prefix, compare sees only the shorter text and reports a difference, so
  // the answer is false.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// An exit code and the texts of the boxes, in order, as vpatch printed them.
struct Said {
  int exitCode = -1;
  std::vector<std::string> texts;
};

Said predictedBy(int exitCode, const std::string& out, const std::string& err) {
  Said said{exitCode, {}};
  const std::vector<std::string> lines = linesOf(out);
  bool under = false;
  for (const std::string& line : lines) {
    if (line == "vpatch install would say:") {
      under = true;
      continue;
    }
    // Only indented lines below the heading count, without their two spaces; an unindented line is
    // passed over and does not end the section.
    if (under && startsWith(line, "  ")) said.texts.push_back(line.substr(2));
  }
  // Once the heading was seen stderr is left out, even if no text followed; it is the source only
  // when no prediction was printed.
  if (under) return said;
  for (const std::string& line : linesOf(err))
    if (!startsWith(line, "vpatch ")) said.texts.push_back(line);
  return said;
}

Said saidBy(int exitCode, const std::string& out, const std::string& err) {
  Said said{exitCode, {}};
  // Stdout goes first, so texts from the two streams compare in this fixed order, whatever order
  // they were written in.
  for (const std::string& line : linesOf(out)) said.texts.push_back(line);
  // vpatch's own lines beside the boxes' texts: what was completed first, the advice to
  // repair, and after 打开补丁失败 that the archive was left as it was (that text is a box's
  // own only after the missing-member count).
  const std::string own[] = {terminalText(texts::kInterruptedCompleted),
                             terminalText(texts::kRepairLater)};
  const std::string unreadable = terminalText(texts::kPatchUnreadable);
  const std::string untouched = terminalText(texts::kNothingInstalled);
  for (const std::string& line : linesOf(err)) {
    // Looks at the last text kept, not the last line read, so skipped lines in between do not
    // matter.
    const bool afterUnreadable = !said.texts.empty() && said.texts.back() == unreadable;
    if (startsWith(line, "vpatch ") ||
        std::find(std::begin(own), std::end(own), line) != std::end(own) ||
        (afterUnreadable && line == untouched))
      continue;
    said.texts.push_back(line);
  }
  return said;
}

}  // namespace

void checkCondition(const Condition& c, const std::string& game, const std::string& patch,
                    const std::function<Output(const std::vector<std::string>&)>& run) {
  const std::string archive = archivePath(game);
  // Taken after the case was prepared, so a journal left pending by an interrupted install is part
  // of the starting state.
  const Bytes before = archiveSnapshot(archive);
  const Output dry = run({"inspect", patch, "--dir", game});
  EXPECT_TRUE(archiveSnapshot(archive) == before) << "the dry run wrote";
  const Output install = run({"install", "--dir", game, patch});
  const Said predicted = predictedBy(dry.exitCode, dry.out, dry.err);
  const Said said = saidBy(install.exitCode, install.out, install.err);
  EXPECT_EQ(install.exitCode, c.exitCode) << install.err;
  // The install's code is checked against the table and the dry run's against the install's, so
  // both must match the condition.
  EXPECT_EQ(predicted.exitCode, said.exitCode) << dry.out << dry.err;
  EXPECT_EQ(predicted.texts, said.texts) << dry.out << dry.err << install.out << install.err;
  // Without this, two empty lists would agree and the case would pass with nothing said.
  EXPECT_FALSE(said.texts.empty());
  EXPECT_EQ(archiveSnapshot(archive) != before, c.writes);
  // A patch that read but was refused once its data was appended: the player is told
  // nothing of it was written, and the reason's line names the patch.
  if (c.exitCode == 3) {
    // Searching backwards from position 0 can match only there, so this is a test that stderr
    // begins with these lines in this order.
    EXPECT_EQ(install.err.rfind(terminalText(texts::kPatchUnreadable) + "\n" +
                                    terminalText(texts::kNothingInstalled) +
                                    "\nvpatch install: " + patch + ": ",
                                0),
              0u)
        << install.err;
  }
}

Bytes archiveSnapshot(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(textPath(path), error);
  // A missing archive gives an empty snapshot both before and after, which counts as unchanged.
  if (error) return {};
  if (size < (1u << 24)) return readFile(path);
  std::ifstream in(textPath(path), std::ios::binary);
  Bytes head(4096);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // Appends the length, lowest byte first, so growth beyond the first 4096 bytes still shows: 2^32
  // - 8 becomes F8 FF FF FF 00 00 00 00.
  for (int i = 0; i < 8; ++i) head.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return head;
}

Bytes tableArchive() { return archiveBytes({{"a", 1, 2, 3}, {"b", 4, 5, 6}}, Bytes(700, 0x44)); }

Bytes tablePatch(int32_t payloadSize, int32_t bOffset) {
  Bytes payload(static_cast<size_t>(payloadSize));
  // The bytes run 1, 8, 15 and so on, wrapping at 256.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
  return patchBytes(2, payload, "a|0|11|12\r\nb|" + std::to_string(bOffset) + "|13|14\r\n");
}

Bytes journalEndingPatch(const Bytes& archive) {
  const Bytes payload = toBytes("PAYLOAD");
  MemoryFileSystem memory;
  Bytes file = archive;
  file.insert(file.end(), payload.begin(), payload.end());
  memory.put("a", file);
  FileHandle h(memory.open("a", OpenMode::ReadWrite));
  FieldWrite header{0, {}};
  header.bytes.fill('!');
  EXPECT_EQ(writeJournal(h, static_cast<int64_t>(archive.size()),
                         static_cast<int64_t>(payload.size()), {header}),
            JournalWrite::Written);
  const Bytes all = *memory.get("a");
  // Cuts off the archive and keeps "PAYLOAD" with the journal behind it. The journal was written
  // for this archive's length, so the patch fits only an archive of the same size.
  const Bytes forged(all.begin() + static_cast<std::ptrdiff_t>(archive.size()), all.end());
  return patchBytes(1, forged, "a|0|1|1\r\n");
}

std::string Site::archive() const { return archivePath(game); }

void Site::writeGame(const Bytes& archive, const Bytes& patchData) {
  std::filesystem::create_directories(textPath(game));
  // The parameter hides the method of the same name, hence this->. The folder has to exist before
  // the file is written.
  writeFile(this->archive(), archive);
  writeFile(patch, patchData);
}

void Site::writeSparseGame(int64_t length, const Bytes& patchData) {
  writeGame(tableArchive(), patchData);
  // Growing the file keeps the records at its start and makes the rest read as zeros; a length
  // below the table's own size would cut them off.
  std::filesystem::resize_file(textPath(archive()), static_cast<std::uintmax_t>(length));
}

std::vector<TableCase<Site>> portableCases() {
  constexpr int64_t k4GiB = int64_t{1} << 32;
  return {
      {{"all fine", 0, true},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kTablePayload, 100));
         return std::string();
       }},
      {{"no archive", 4, false},
       [](Site& s) {
         std::filesystem::create_directories(textPath(s.game));
         writeFile(s.patch, tablePatch(kTablePayload, 100));
         return std::string();
       }},
      {{"another install holds the lock", 7, false},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kTablePayload, 100));
         // Handle and lock are kept in the Site, since locals would be released on return, before
         // vpatch runs.
         s.holder = openFile(s.archive());
         s.lock = std::make_unique<InstallLock>(s.holder);
         return s.lock->acquire() == LockResult::Taken ? "" : "the lock could not be taken";
       }},
      {{"too large: the payload would pass 4 GiB", 5, false},
       [](Site& s) {
         // The 16 payload bytes would end at 2^32 - 8 + 16, which is 8 past the limit.
         s.writeSparseGame(k4GiB - 8, tablePatch(16, 8));
         return std::string();
       }},
      {{"an entry at L + offset = 2^32: an empty last member", 5, false},
       [](Site& s) {
         // L + M is 2^32 exactly; b's data, empty, would start at 2^32, stored as 0.
         s.writeSparseGame(k4GiB - 16, tablePatch(16, 16));
         return std::string();
       }},
      {{"a pending journal, completed first", 0, true},
       [](Site& s) {
         s.writeGame(tableArchive(), tablePatch(kTablePayload, 100));
         if (interruptInstall(s.game, s.patch).status != InstallStatus::RecordWriteFailed)
           return std::string("the install could not be interrupted");
         // Replaces the interrupted patch with a different one, so the install has to complete the
         // old journal and then apply new data.
         writeFile(s.patch, tablePatch(100, 50));
         return std::string();
       }},
      {{"a payload ending in a journal", 3, false},
       [](Site& s) {
         // Both calls build identical bytes, so the forged journal matches the archive on disk.
         s.writeGame(tableArchive(), journalEndingPatch(tableArchive()));
         return std::string();
       }},
  };
}

}  // namespace vardelm::test
