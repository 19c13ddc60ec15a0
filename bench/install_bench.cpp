// vardelm-bench: the install against the I/O floor, a literal reading of the rules and
// xdelta3, on the same synthetic archives in one run. Every measurement runs in a
// process of its own (the child-* subcommands), so each has its own peak memory and
// I/O counters; the parent only orchestrates and stays small.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/counting_fs.h"
#include "bench/process_linux.h"
#include "bench/reference.h"
#include "bench/synth.h"
#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/install_admission.h"
#include "core/install/install_journal.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_span.h"

namespace vardelm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Values = std::map<std::string, double>;

constexpr int64_t kMiB = int64_t{1} << 20;
double mib(int64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kMiB); }
constexpr size_t kIoChunk = size_t{1} << 20;
constexpr char kXdelta3[] = "/usr/bin/xdelta3";

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A measurement's result travels to the parent as one line of key=value pairs.
void report(const Values& values) {
  std::string line;
  for (const auto& [key, value] : values) {
    char buf[64];
    // 17 significant digits are enough for a double to come back from text as the same value, so
    // the byte counts that printTables compares for equality survive the trip.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    line += key + "=" + buf + " ";
  }
  line += "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Reads back what report wrote: tokens split at white space, each cut at its first '='. For
// "seconds=1.5 same=1" the map gets two entries. A token without '=' is skipped, while text after
// '=' that is no number makes std::stod throw.
Values parseReport(const std::string& text) {
  Values values;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    const size_t eq = token.find('=');
    if (eq != std::string::npos) values[token.substr(0, eq)] = std::stod(token.substr(eq + 1));
  }
  return values;
}

// The message goes to stderr because stdout carries the report. The fixed result 1 lets a child
// return it directly as its exit code.
int fail(const std::string& message) {
  std::fprintf(stderr, "vardelm-bench: %s\n", message.c_str());
  return 1;
}

std::string archiveIn(const std::string& folder) { return folder + "/" + kArchiveFileName; }
std::string patchIn(const std::string& folder) { return folder + "/New.patch"; }

// ---- Raw POSIX helpers for the floor, the snapshots and the checks -------------------

bool readAll(int fd, int64_t offset, uint8_t* buf, size_t n) {
  // pread may hand over less than was asked for, so the loop goes on from what has arrived: with
  // 100 bytes wanted and 60 read, the next call asks for 40 at offset + 60.
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, buf + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended before n bytes were there. That counts as a failure, so a true
    // result promises a full buffer.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, int64_t offset, const uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w =
        ::pwrite(fd, buf + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// -1 stands for failure, also for a descriptor that could not be opened, which lets callers such
// as childGenerate ask for the size first and test it together with ok().
int64_t sizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Owns one descriptor and closes it at the end of its scope. Copying is ruled out because two
// owners would close the same number twice. O_CLOEXEC keeps the descriptor from being inherited by
// programs started while it is open; 0644 takes effect just for flags that create a file.
class Fd {
 public:
  Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads the whole file once so that it sits in the page cache.
bool warm(const std::string& path) {
  Fd f(path, O_RDONLY);
  if (!f.ok()) return false;
  std::vector<uint8_t> buf(kIoChunk);
  const int64_t size = sizeOf(f.get());
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(kIoChunk)) {
    const auto n = static_cast<size_t>(std::min<int64_t>(size - at, kIoChunk));
    if (!readAll(f.get(), at, buf.data(), n)) return false;
  }
  return true;
}

bool evict(const std::string& path) {
  Fd f(path, O_RDONLY);
  // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so they are written out first. The length
  // 0 means up to the end of the file.
  return f.ok() && ::fdatasync(f.get()) == 0 &&
         ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}

int32_t statedCount(int fd) {
  uint8_t le[4] = {0, 0, 0, 0};
  if (!readAll(fd, kEntryCountOffset, le, 4)) return 0;
  return loadInt32(le);
}

// ---- Children ------------------------------------------------------------------------

// Makes the case's files and a snapshot of the archive's index and length, from which
// every later run starts again.
int childGenerate(const CaseShape& shape, const std::string& folder) {
  std::string error;
  if (!generateCase(shape, folder, &error)) return fail(error);
  Fd archive(archiveIn(folder), O_RDONLY);
  const int64_t length = sizeOf(archive.get());
  // The snapshot starts at offset 0, not at kIndexOffset, so whatever precedes the records is
  // restored too, and childRestore can use the same offsets in both files. Widening records to 64
  // bits keeps the product from overflowing.
  const int64_t indexBytes = kIndexOffset + kRecordSize * int64_t{shape.records};
  std::vector<uint8_t> index(static_cast<size_t>(indexBytes));
  if (!archive.ok() || length < 0 || !readAll(archive.get(), 0, index.data(), index.size()))
    return fail("cannot read back " + archiveIn(folder));
  std::ofstream snap(folder + "/index.orig", std::ios::binary | std::ios::trunc);
  snap.write(reinterpret_cast<const char*>(index.data()),
             static_cast<std::streamsize>(index.size()));
  std::ofstream len(folder + "/length.orig", std::ios::trunc);
  len << length << "\n";
  if (!snap || !len) return fail("cannot write the snapshot in " + folder);
  report({{"length", static_cast<double>(length)}});
  return 0;
}

// Puts the archive back as generated: cut to its length, changed records written back
// from the snapshot, flushed; then warms the archive and the patch, or evicts them.
int childRestore(const std::string& folder, bool cold) {
  // Stays -1 when length.orig cannot be opened, which the check below turns into an error before
  // the archive is cut.
  int64_t length = -1;
  std::ifstream(folder + "/length.orig") >> length;
  Fd archive(archiveIn(folder), O_RDWR);
  Fd snap(folder + "/index.orig", O_RDONLY);
  const int64_t indexBytes = snap.ok() ? sizeOf(snap.get()) : -1;
  if (!archive.ok() || length < 0 || indexBytes < 0) return fail("no snapshot in " + folder);
  if (::ftruncate(archive.get(), static_cast<off_t>(length)) != 0) return fail("cannot truncate");
  // The buffer size is rounded down to a multiple of kRecordSize, so no slice compared below
  // straddles two chunks. Slices are counted from the start of the file, so they need not line up
  // with the records.
  std::vector<uint8_t> want(kIoChunk - kIoChunk % kRecordSize), have(want.size());
  int64_t rewritten = 0;
  for (int64_t at = 0; at < indexBytes; at += static_cast<int64_t>(want.size())) {
    const auto n =
        static_cast<size_t>(std::min<int64_t>(indexBytes - at, static_cast<int64_t>(want.size())));
    if (!readAll(snap.get(), at, want.data(), n) || !readAll(archive.get(), at, have.data(), n))
      return fail("cannot read the index");
    for (size_t r = 0; r < n; r += kRecordSize) {
      const size_t len = std::min<size_t>(kRecordSize, n - r);
      // Only slices that differ are written. After an install that touched few records the archive
      // thus gets few dirty pages, and the flush below has little to do.
      if (std::equal(want.data() + r, want.data() + r + len, have.data() + r)) continue;
      if (!writeAll(archive.get(), at + static_cast<int64_t>(r), want.data() + r, len))
        return fail("cannot restore the index");
      ++rewritten;
    }
  }
  // Nothing left for the disk from earlier steps (a delta, a deleted output): each
  // measurement starts with no writeback of ours pending.
  if (::fsync(archive.get()) != 0 || ::syncfs(archive.get()) != 0)
    return fail("cannot flush the archive");
  // This has to come last: the comparison above has just pulled the index into the cache, and
  // eviction works on pages that are already clean.
  const bool ok = cold ? evict(archiveIn(folder)) && evict(patchIn(folder))
                       : warm(archiveIn(folder)) && warm(patchIn(folder));
  if (!ok) return fail("cannot prepare the page cache");
  report({{"restored", static_cast<double>(rewritten)}});
  return 0;
}

// A patched copy of the archive made by applyPatch, the target of xdelta3's delta and
// the result every run is checked against.
int childPatchedCopy(const std::string& folder) {
  const std::string target = folder + "/patched";
  std::error_code ec;
  fs::create_directories(target, ec);
  fs::copy_file(archiveIn(folder), archiveIn(target), fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy the archive: " + ec.message());
  const auto package = readPatch(patchIn(folder));
  if (!package) return fail("cannot read the patch");
  // Runs with neither a progress callback nor the counting file system, as nothing is measured
  // here. It changes the copy in place and leaves the archive in folder as generated, so the delta
  // can still be made from that one.
  const InstallResult result = applyPatch(target, *package, nullptr);
  if (result.status != InstallStatus::Completed) return fail("the install failed");
  report({{"installed", result.installedCount}});
  return 0;
}

// Differing contents are a valid answer, reported as same=0 with result 0; the function itself
// fails just when a file cannot be opened. A read error counts as a difference.
int childSame(const std::string& a, const std::string& b) {
  Fd fa(a, O_RDONLY), fb(b, O_RDONLY);
  if (!fa.ok() || !fb.ok()) return fail("cannot open " + a + " or " + b);
  const int64_t size = sizeOf(fa.get());
  bool same = size == sizeOf(fb.get());
  std::vector<uint8_t> x(kIoChunk), y(kIoChunk);
  for (int64_t at = 0; same && at < size; at += static_cast<int64_t>(kIoChunk)) {
    const auto n = static_cast<size_t>(std::min<int64_t>(size - at, kIoChunk));
    same = readAll(fa.get(), at, x.data(), n) && readAll(fb.get(), at, y.data(), n) &&
           std::equal(x.begin(), x.begin() + static_cast<ptrdiff_t>(n), y.begin());
  }
  report({{"same", same ? 1 : 0}});
  return 0;
}

// Checks the progress reports as the window would see them: one per record, rising.
struct ProgressCheck {
  int64_t calls = 0;
  // Below the lowest percentage, so that a first report of 0 counts as rising.
  int last = -1;
  bool rising = true;
  ProgressCallback callback() {
    // The callback points at this object, so it must stay alive and in place while applyPatch or
    // referenceInstall runs. Equal neighbours are allowed, since many records can share a
    // percentage: 3, 3, 4 passes, while 5, 4 clears rising for good.
    return [this](int percent) {
      ++calls;
      rising = rising && percent >= last && percent <= 100;
      last = percent;
    };
  }
};

// Measures one real install. readPatch and applyPatch are timed apart, because the plain floor
// leaves out reading the patch's header and manifest, while job_seconds, their sum, is set against
// the whole job's floor. An install that ends in another status than Completed does not fail the
// child; it is reported as completed=0.
int childOurs(const std::string& folder) {
  const auto read0 = Clock::now();
  const auto package = readPatch(patchIn(folder));
  const double readSeconds = since(read0);
  if (!package) return fail("cannot read the patch");
  CountingFileSystem counting(platformFileSystem());
  ProgressCheck progress;
  const int64_t wchar0 = bytesPassedToWrite();
  const int64_t archiveLength = static_cast<int64_t>(std::filesystem::file_size(archiveIn(folder)));
  const auto start = Clock::now();
  const InstallResult result = applyPatch(folder, *package, progress.callback(), counting);
  const auto end = Clock::now();
  const int64_t wchar = bytesPassedToWrite() - wchar0;
  const WriteCounts& c = counting.counts();
  // journal_bytes comes from the furthest write: what lies beyond the old archive and the payload.
  // With an archive of 1000 bytes, a payload of 300 and a largest end of 1450, the journal had 150
  // bytes. This is why archiveLength has to be taken before the install makes the file grow.
  Values v = {{"seconds", seconds(start, end)},
              {"read_patch_seconds", readSeconds},
              {"job_seconds", readSeconds + seconds(start, end)},
              {"completed", result.status == InstallStatus::Completed ? 1 : 0},
              {"installed", result.installedCount},
              {"expected", result.expectedCount},
              {"written", static_cast<double>(c.bytesWritten)},
              {"write_calls", static_cast<double>(c.writeCalls)},
              {"read_bytes", static_cast<double>(c.bytesRead)},
              {"read_calls", static_cast<double>(c.readCalls)},
              {"flushes", static_cast<double>(c.flushes)},
              {"journal_bytes", static_cast<double>(c.largestEnd - archiveLength -
                                                    static_cast<int64_t>(package->payload.size()))},
              {"wchar", static_cast<double>(wchar)},
              {"progress_calls", static_cast<double>(progress.calls)},
              {"progress_rising", progress.rising ? 1 : 0},
              {"peak_kib", static_cast<double>(peakMemoryKiB())}};
  // Payload, journal, its marks, records, cut: each flushed.
  if (c.flushes == 5) {
    // Each phase begins where the one before ends, so the five add up to seconds. The borders are
    // told by flush number and hold for exactly five flushes; with another count the keys are left
    // out, and if no run has them the phase table shows zeros.
    v["scan_seconds"] = seconds(start, c.firstWrite);
    v["append_seconds"] = seconds(c.firstWrite, c.firstFlushEnd);
    v["journal_seconds"] = seconds(c.firstFlushEnd, c.thirdFlushEnd);
    v["rewrite_seconds"] = seconds(c.thirdFlushEnd, c.lastFlushStart);
    v["final_flush_seconds"] = seconds(c.lastFlushStart, end);
  }
  report(v);
  return 0;
}

// The floor, in the order an install must do it. The patch's own bytes first: its header
// and its manifest, read once (timed apart: applyPatch's floor leaves them out). Then one
// sequential read of the index region, the payload copied from the patch in 4 MiB chunks
// to the archive's end, one flush. Then, timed apart in the same process, what the record
// rewrites add at the least: the journal's bytes (its block images taken from the index
// as it was read, and its trailer) in one write and a flush, one 12-byte write per record
// and the flush that makes them durable, the cut back to L + M and its flush. The whole
// job's floor is the sum of the three.
int childFloor(const std::string& folder) {
  std::vector<uint8_t> buf(kSpanChunk);
  // Untimed: which records an install rewrites, and so which blocks its journal holds
  // (the blocks are taken from the index read below, which is timed).
  std::vector<int64_t> fields;
  std::vector<FieldWrite> writes;
  {
    const auto package = readPatch(patchIn(folder));
    if (!package) return fail("cannot read the patch");
    FileHandle h = openFile(archiveIn(folder), OpenMode::ReadOnly);
    for (const RecordRewrite& r : planInstall(h, package->entries).rewrites) {
      // The rewritten field sits behind the name: the start of the index, plus the records before
      // this one, plus the name.
      fields.push_back(kIndexOffset + kRecordSize * r.record + kNameSize);
      writes.push_back({fields.back(), {}});
    }
  }
  const int64_t wchar0 = bytesPassedToWrite();
  const auto patchStart = Clock::now();
  Fd patch(patchIn(folder), O_RDONLY);
  uint8_t header[kPatchHeaderSize];
  if (!patch.ok() || !readAll(patch.get(), 0, header, sizeof header))
    return fail("cannot read the patch");
  // Byte 116 of the header holds the payload's length. A negative number is taken as 0, and a
  // length greater than the file shows up as negative manifestBytes just below.
  const int64_t payloadLength = std::max(loadInt32(header + 116), 0);
  const int64_t manifestBytes = sizeOf(patch.get()) - kPatchHeaderSize - payloadLength;
  std::vector<uint8_t> manifest(static_cast<size_t>(std::max<int64_t>(manifestBytes, 0)));
  if (manifestBytes < 0 ||
      !readAll(patch.get(), kPatchHeaderSize + payloadLength, manifest.data(), manifest.size()))
    return fail("cannot read the manifest");
  const auto start = Clock::now();
  Fd archive(archiveIn(folder), O_RDWR);
  if (!archive.ok()) return fail("cannot open the archive");
  const int64_t length = sizeOf(archive.get());
  // Cut to the file's length, so a stated count too large for the file does not lead to a read
  // past its end, which readAll would report as a failure.
  const int64_t indexEnd = std::min(
      length, kIndexOffset + kRecordSize * int64_t{std::max(statedCount(archive.get()), 0)});
  // The journal's bytes: each block image copied out of the index as it passes.
  const int64_t end = length + payloadLength;
  std::vector<uint8_t> journal(static_cast<size_t>(journalLength(length, payloadLength, writes)));
  // Start offsets of the 4096-byte blocks that hold some part of a rewritten field, rising and
  // without repeats.
  std::vector<int64_t> blocks;
  // A field may cross a block border, so its first and last byte are both looked up. For 12 bytes
  // at 4090 these are bytes 4090 and 4101, giving blocks 0 and 4096; for 12 bytes at 8000 both
  // give 4096 and one entry is made. Comparing with the last entry alone is enough only as long as
  // fields is in rising order.
  for (const int64_t at : fields)
    for (const int64_t b : {at / 4096 * 4096, (at + kRecordFieldSize - 1) / 4096 * 4096})
      if (blocks.empty() || blocks.back() < b) blocks.push_back(b);
  // Padding from the end of the payload to the next multiple of 4096, where the journal's first
  // entry starts. For end = 10000 this is 3 * 4096 - 10000 = 2288; for end = 8192 it is 0.
  const int64_t first = (end + 4095) / 4096 * 4096 - end;
  size_t next = 0;
  for (int64_t at = kIndexOffset; at < indexEnd; at += static_cast<int64_t>(kSpanChunk)) {
    const auto n = static_cast<size_t>(std::min<int64_t>(indexEnd - at, kSpanChunk));
    if (!readAll(archive.get(), at, buf.data(), n)) return fail("cannot read the index");
    // Takes the blocks that end inside this chunk; one that reaches beyond it waits for the next
    // chunk. Blocks and chunks both rise, so next is not reset in between. A block that ends past
    // the index is not copied, and its place in the journal stays zero but is still written.
    for (; next < blocks.size() && blocks[next] + 4096 <= at + static_cast<int64_t>(n); ++next) {
      // If the block began before this chunk, only the part in buf can be copied. With at = 5000
      // and a block at 4096, from is 5000, the target moves up by 904 and take is 3192; this copy
      // leaves the first 904 bytes of the image alone.
      const int64_t from = std::max(blocks[next], at);
      // Each entry is 12 bytes followed by the 4096-byte image, so entry 1 after a padding of 2288
      // has its image at 2288 + 4108 + 12 = 6408.
      const size_t put = static_cast<size_t>(first) + next * (4096 + 12) + 12 +
                         static_cast<size_t>(from - blocks[next]);
      const auto take = static_cast<size_t>(blocks[next] + 4096 - from);
      if (put + take <= journal.size())
        std::memcpy(journal.data() + put, buf.data() + (from - at), take);
    }
  }
  for (int64_t at = 0; at < payloadLength; at += static_cast<int64_t>(kSpanChunk)) {
    const auto n = static_cast<size_t>(std::min<int64_t>(payloadLength - at, kSpanChunk));
    if (!readAll(patch.get(), kPatchHeaderSize + at, buf.data(), n) ||
        !writeAll(archive.get(), length + at, buf.data(), n))
      return fail("cannot append");
  }
  // Ends the plain floor: the payload has to be durable before anything in the index refers to it.
  if (::fsync(archive.get()) != 0) return fail("cannot flush");
  const auto floorEnd = Clock::now();
  const auto rewriteStart = Clock::now();
  // Written from the payload's end, padding included, and flushed before a field changes. Without
  // records to rewrite there is nothing to protect, so journal, rewrites and cut all drop out.
  if (!fields.empty() && (!writeAll(archive.get(), end, journal.data(), journal.size()) ||
                          ::fsync(archive.get()) != 0))
    return fail("cannot write the journal");
  // Zeros instead of real values: the floor is about the number and size of the writes. The
  // records are left blanked until childRestore puts the old index back.
  uint8_t field[kRecordFieldSize] = {};
  for (const int64_t at : fields)
    if (!writeAll(archive.get(), at, field, sizeof field)) return fail("cannot rewrite");
  // In an install the fields must be on disk before the cut takes the journal away, since up to
  // then the journal holds the copy of the old blocks. The last flush makes the new length
  // durable.
  if (!fields.empty() && (::fsync(archive.get()) != 0 || ::ftruncate(archive.get(), end) != 0 ||
                          ::fsync(archive.get()) != 0))
    return fail("cannot flush");
  const auto finished = Clock::now();
  // seconds and rewrite_seconds stay apart so that measureCase can form ratios with and without
  // the rewrites. The first span of job_seconds starts at patchStart and so already includes
  // patch_read_seconds.
  report({{"seconds", seconds(start, floorEnd)},
          {"patch_read_seconds", seconds(patchStart, start)},
          {"rewrite_seconds", seconds(rewriteStart, finished)},
          {"job_seconds", seconds(patchStart, floorEnd) + seconds(rewriteStart, finished)},
          {"written", static_cast<double>(bytesPassedToWrite() - wchar0)},
          {"peak_kib", static_cast<double>(peakMemoryKiB())}});
  return 0;
}

// scanLimit bounds how many records the scan is timed over. When it stops short of the total, the
// reported seconds are scaled up from the part measured, and measured_records and total_records
// let printTables say so.
int childReference(const std::string& folder, int64_t scanLimit) {
  const auto package = readPatch(patchIn(folder));
  if (!package) return fail("cannot read the patch");
  CountingFileSystem counting(platformFileSystem());
  ProgressCheck progress;
  const ReferenceRun run =
      referenceInstall(folder, *package, scanLimit, progress.callback(), counting);
  report({{"seconds", run.estimatedSeconds()},
          {"scan_seconds", run.scanSeconds},
          {"write_seconds", run.writeSeconds},
          {"measured_records", static_cast<double>(run.measuredRecords)},
          {"total_records", static_cast<double>(run.totalRecords)},
          {"completed", run.result.status == InstallStatus::Completed ? 1 : 0},
          {"installed", run.result.installedCount},
          {"written", static_cast<double>(counting.counts().bytesWritten)},
          {"peak_kib", static_cast<double>(peakMemoryKiB())}});
  return 0;
}

// ---- The parent ----------------------------------------------------------------------

struct Case {
  CaseShape shape;
  std::string group;      // "main" for the three cases, "size" and "members" for the plot,
                          // "limit" for the largest payload
  bool delta = true;      // measure xdelta3 too
  bool reference = true;  // and the literal reading (it holds the payload in memory)
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  auto add = [&](std::string name, std::string group, int64_t archive, int32_t records,
                 int32_t members, int64_t payload, bool delta, bool reference = true) {
    CaseShape shape;
    shape.name = std::move(name);
    shape.archiveBytes = archive;
    shape.records = records;
    shape.members = members;
    shape.payloadBytes = payload;
    // Depends on the position in the list: the first case gets the base number, the second one
    // more. A case inserted ahead of others therefore changes the seed of those after it; one
    // added at the end does not.
    shape.seed = 20261222 + cases.size();
    cases.push_back({shape, std::move(group), delta, reference});
  };
  add("a", "main", 1024 * kMiB, 100000, 2000, 64 * kMiB, true);
  add("b", "main", 256 * kMiB, 500000, 50000, 64 * kMiB, true);
  add("c", "main", 256 * kMiB, 10000, 4, 512 * kMiB, true);
  // The largest payload the format allows (M = 2^31 - 1): memory stays flat. Not in the
  // default run (it needs about 7 GiB free and a minute or two); --case max.
  add("max", "limit", 64 * kMiB, 10000, 4, INT32_MAX, false, false);
  // Install time against archive size (the shape of a) and member count (that of b).
  for (const int64_t mib : {128, 256, 512})
    add("size-" + std::to_string(mib), "size", mib * kMiB, 100000, 2000, 64 * kMiB, true);
  for (const int32_t members : {1000, 5000, 10000, 25000})
    add("members-" + std::to_string(members), "members", 256 * kMiB, 500000, members, 4 * kMiB,
        false);
  return cases;
}

// Takes its argument by value because it sorts it. {3, 1, 2} gives 2, {4, 1, 2, 3} gives (2 + 3) /
// 2 = 2.5, and an empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each key's median over the repetitions.
Values medians(const std::vector<Values>& runs) {
  // A key is collected from the runs that have it, so one that some runs leave out, such as a
  // phase time, gets the median of the others rather than zeros mixed in.
  std::map<std::string, std::vector<double>> all;
  for (const Values& run : runs)
    for (const auto& [k, v] : run) all[k].push_back(v);
  Values out;
  for (const auto& [k, v] : all) out[k] = median(v);
  return out;
}

struct Options {
  std::string work = "build/bench-data";
  std::string out = "build/bench-results/results.tsv";
  std::vector<std::string> only;
  int reps = 5;       // for the cases a, b and c
  int sweepReps = 3;  // for the cases of the plot
  bool cold = false;
  bool keep = false;
  std::string vpatch;            // empty: the one built beside the benchmark
  double referenceBudget = 2e8;  // name comparisons the literal scan may make per run
};

// Runs the whole benchmark: picks the cases, measures them one after the other with measureCase,
// then prints the tables and writes the TSV. Results pass through as a map from the measurement
// ("floor", "ours", "vpatch", "reference", "xdelta3", "ratio") to the medians of its keys. One
// measured under no such name simply reads as zeros.
class Parent {
 public:
  explicit Parent(Options options)
      : o_(std::move(options)),
        self_(selfPath()),
        vpatch_(o_.vpatch.empty() ? (fs::path(self_).parent_path() / "vpatch").string()
                                  : o_.vpatch) {}

  int run() {
    std::vector<Case> cases;
    for (const Case& c : allCases())
      if (o_.only.empty()
              ? c.group != "limit"
              : std::find(o_.only.begin(), o_.only.end(), c.shape.name) != o_.only.end())
        cases.push_back(c);
    if (cases.empty()) return fail("no such case");
    // Both programs are looked for before any case is generated, so that an absent one does not
    // show up after the large files have been made.
    if (::access(kXdelta3, X_OK) != 0)
      return fail(std::string(kXdelta3) + " is missing (apt-get install xdelta3)");
    if (::access(vpatch_.c_str(), X_OK) != 0) return fail(vpatch_ + " is missing (build vpatch)");
    std::vector<std::pair<Case, std::map<std::string, Values>>> results;
    for (const Case& c : cases) {
      std::map<std::string, Values> r;
      // One failed step ends the run with no tables and no TSV, even when earlier cases succeeded;
      // their printRow lines on stderr remain.
      if (!measureCase(c, &r)) return 1;
      results.emplace_back(c, std::move(r));
      printRow(results.back().first, results.back().second);
    }
    printTables(results);
    return writeTsv(results) ? 0 : fail("cannot write " + o_.out);
  }

 private:
  // Runs a child and parses its report; false with a message on any failure.
  bool child(const std::vector<std::string>& args, Values* values, ChildRun* run = nullptr) {
    // Starts this same executable again with a child-* subcommand, which main dispatches.
    std::vector<std::string> argv = {self_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildRun r = runChild(argv);
    if (!r.started || r.exitCode != 0) {
      fail("step failed: " + args.front() + " " + (args.size() > 1 ? args[1] : ""));
      return false;
    }
    *values = parseReport(r.output);
    if (run) *run = std::move(r);
    return true;
  }

  // Has to precede each measurement, since an install leaves the archive longer and its index
  // changed, and childFloor even leaves zeros in it.
  bool restore(const std::string& folder) {
    Values v;
    return child({"child-restore", folder, o_.cold ? "cold" : "warm"}, &v);
  }

  bool same(const std::string& a, const std::string& b, const char* what) {
    Values v;
    if (!child({"child-same", a, b}, &v)) return false;
    if (v["same"] != 1) {
      fail(std::string(what) + " differs from the patched copy");
      return false;
    }
    return true;
  }

  bool measureCase(const Case& c, std::map<std::string, Values>* out) {
    const CaseShape& s = c.shape;
    const std::string folder = o_.work + "/" + s.name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::fprintf(stderr, "== case %s: generating\n", s.name.c_str());
    Values v;
    // The order matters: child-patched-copy must see the archive before the first install changes
    // it, since its result is what the later checks compare with.
    if (!child({"child-generate", folder, s.name, std::to_string(s.archiveBytes),
                std::to_string(s.records), std::to_string(s.members),
                std::to_string(s.payloadBytes), std::to_string(s.seed)},
               &v) ||
        !child({"child-patched-copy", folder}, &v))
      return false;
    const std::string patched = archiveIn(folder + "/patched");
    const std::string delta = folder + "/delta.vcdiff";
    const std::string decoded = folder + "/decoded.qpk";
    if (c.delta) {
      // -0: no compression of the delta's own bytes; the payload is incompressible
      // anyway, and it keeps the encoder, which is not measured, quick.
      const ChildRun enc = runChild(
          {kXdelta3, "-e", "-0", "-S", "none", "-f", "-s", archiveIn(folder), patched, delta});
      // The comma drops fail's 1 and returns false; fail's result itself would convert to true,
      // which means success here.
      if (enc.exitCode != 0) return fail("xdelta3 could not encode the delta"), false;
    }
    // Records the reference may scan, from the budget of comparisons at up to one per member for
    // each record. With 2e8, case b gets 2e8 / 50000 = 4000 of its 500000 records, while case a
    // gets 100000, which is all of them. At least 1000 are allowed however many members there are,
    // and max(1, ...) avoids a division by zero.
    const int64_t limit =
        static_cast<int64_t>(std::max(1000.0, o_.referenceBudget / std::max(1, s.members)));
    std::map<std::string, std::vector<Values>> runs;
    const int reps = c.group == "main" ? o_.reps : o_.sweepReps;
    for (int rep = 0; rep < reps; ++rep) {
      std::fprintf(stderr, "== case %s: run %d of %d\n", s.name.c_str(), rep + 1, reps);
      const auto measureFloor = [&] {
        if (!restore(folder) || !child({"child-floor", folder}, &v)) return false;
        runs["floor"].push_back(v);
        return true;
      };
      const auto measureOurs = [&] {
        if (!restore(folder) || !child({"child-ours", folder}, &v)) return false;
        runs["ours"].push_back(v);
        // The result is compared in the first repetition alone, as later ones install the same
        // patch into the same restored archive.
        return rep > 0 || same(archiveIn(folder), patched, "the installed archive");
      };
      // Alternating which goes first evens out a disk that slows down or speeds up.
      if (!(rep % 2 == 0 ? measureFloor() && measureOurs() : measureOurs() && measureFloor()))
        return false;

      // The whole vpatch install process, from start to exit, as a user runs it.
      if (!restore(folder)) return false;
      // seconds comes from runChild and so includes starting the process and reading the patch,
      // which is why it is set against the job's floor and not the plain one.
      const ChildRun vp = runChild({vpatch_, "install", "--dir", folder, patchIn(folder)});
      if (vp.exitCode != 0) return fail("vpatch install failed: " + vp.output), false;
      runs["vpatch"].push_back(
          {{"seconds", vp.seconds}, {"peak_kib", static_cast<double>(vp.maxRssKiB)}});
      if (rep == 0 && !same(archiveIn(folder), patched, "vpatch install's archive")) return false;

      // Even when its scan is timed over part of the records, the reference must still yield the
      // complete patched archive, which the first repetition checks.
      if (c.reference) {
        if (!restore(folder) || !child({"child-reference", folder, std::to_string(limit)}, &v))
          return false;
        runs["reference"].push_back(v);
        if (rep == 0 && !same(archiveIn(folder), patched, "the reference's archive")) return false;
      }

      if (c.delta) {
        if (!restore(folder)) return false;
        // The clock here runs past the end of the process, so that the fsync of the output is
        // included. Linux accepts fsync on a descriptor opened for reading.
        const auto start = Clock::now();
        const ChildRun dec =
            runChild({kXdelta3, "-d", "-f", "-s", archiveIn(folder), delta, decoded});
        // Ours ends with its data on disk; so must the delta patcher's output.
        Fd output(decoded, O_RDONLY);
        const bool synced = output.ok() && ::fsync(output.get()) == 0;
        const double secs = since(start);
        if (dec.exitCode != 0 || !synced) return fail("xdelta3 could not decode the delta"), false;
        runs["xdelta3"].push_back({{"seconds", secs},
                                   {"peak_kib", static_cast<double>(dec.maxRssKiB)},
                                   {"written", static_cast<double>(dec.wchar)}});
        if (rep == 0 && !same(decoded, patched, "xdelta3's output")) return false;
        // Removed after the check, so the file takes no space during the next repetition; the
        // syncfs in childRestore then settles what the removal leaves to write.
        fs::remove(decoded, ec);
      }
      // Ratios within one repetition: the disk's speed drifts between repetitions more
      // than between measurements taken back to back.
      Values& floor = runs["floor"].back();
      const double ours = runs["ours"].back()["seconds"];
      // With ours at 3.0 s, the floor at 2.0 s and its rewrites at 0.5 s, ours_floor is 1.5 and
      // ours_floor_rw 1.2. job_floor and vpatch_floor divide by the floor's job_seconds instead,
      // which holds the rewrites and the reading of the patch.
      Values ratio = {{"ours_floor", ours / floor["seconds"]},
                      {"ours_floor_rw", ours / (floor["seconds"] + floor["rewrite_seconds"])},
                      {"job_floor", runs["ours"].back()["job_seconds"] / floor["job_seconds"]},
                      {"vpatch_floor", runs["vpatch"].back()["seconds"] / floor["job_seconds"]}};
      if (c.reference) ratio["ref_ours"] = runs["reference"].back()["seconds"] / ours;
      if (c.delta) ratio["xdelta3_ours"] = runs["xdelta3"].back()["seconds"] / ours;
      runs["ratio"].push_back(ratio);
    }
    // The ratios get their median like the times do, so a ratio in the tables can differ from the
    // quotient of the two median times beside it.
    for (auto& [name, list] : runs) (*out)[name] = medians(list);
    // Reached on success alone: after a failed step the files stay in the work folder, whatever
    // keep says.
    if (!o_.keep) fs::remove_all(folder, ec);
    return true;
  }

  void printRow(const Case& c, std::map<std::string, Values>& r) {
    std::fprintf(stderr, "   %s: floor %.3f s, ours %.3f s, reference %.3f s, xdelta3 %.3f s\n",
                 c.shape.name.c_str(), r["floor"]["seconds"], r["ours"]["seconds"],
                 r["reference"]["seconds"], r["xdelta3"]["seconds"]);
  }

  void printTables(std::vector<std::pair<Case, std::map<std::string, Values>>>& results) {
    std::printf(
        "\nThe whole job, seconds (median of %d runs for a, b and c, of %d for the others;\n"
        "page cache %s). job floor: the patch's header and manifest read once, the index read\n"
        "once, the payload copied in 4 MiB chunks, flush, the journal's block images and\n"
        "trailer in one write, flush, the 12-byte record writes, flush, cut, flush. job:\n"
        "readPatch + applyPatch in one\n"
        "process; vpatch: the whole vpatch install process, from start to exit.\n",
        o_.reps, o_.sweepReps, o_.cold ? "cold" : "warm");
    std::printf("%-14s %8s %8s | %9s %9s %9s | %9s %11s | %9s %9s\n", "case", "pay MiB", "manifest",
                "job floor", "job", "vpatch", "job/floor", "vpatch/flr", "job MiB", "vpatch MiB");
    for (auto& [c, r] : results) {
      Values& ratio = r["ratio"];
      std::printf("%-14s %8.0f %8d | %9.3f %9.3f %9.3f | %9.2f %11.2f | %9.1f %9.1f\n",
                  c.shape.name.c_str(), mib(c.shape.payloadBytes), c.shape.members,
                  r["floor"]["job_seconds"], r["ours"]["job_seconds"], r["vpatch"]["seconds"],
                  ratio["job_floor"], ratio["vpatch_floor"], r["ours"]["peak_kib"] / 1024,
                  r["vpatch"]["peak_kib"] / 1024);
    }
    std::printf(
        "\napplyPatch alone, seconds: median of %d runs for a, b and c, of %d for the others;\n"
        "page cache %s. Ratios are medians of the ratios within each run. floor: the index\n"
        "read, the payload copied from the patch, flush; +rw: the record rewrites too (one\n"
        "12-byte write each, then a flush).\n",
        o_.reps, o_.sweepReps, o_.cold ? "cold" : "warm");
    std::printf("%-14s %8s %7s %8s %8s | %7s %7s %7s %8s %8s | %10s %10s %9s %9s\n", "case",
                "records", "members", "arch MiB", "pay MiB", "floor", "+rw", "ours", "ref",
                "xdelta3", "ours/floor", "ours/fl+rw", "ref/ours", "xd3/ours");
    for (auto& [c, r] : results) {
      const double floor = r["floor"]["seconds"], rw = floor + r["floor"]["rewrite_seconds"];
      const double ours = r["ours"]["seconds"], ref = r["reference"]["seconds"];
      const double xd = r["xdelta3"]["seconds"];
      std::printf("%-14s %8d %7d %8.0f %8.0f | %7.3f %7.3f %7.3f %8.3f ", c.shape.name.c_str(),
                  c.shape.records, c.shape.members, mib(c.shape.archiveBytes),
                  mib(c.shape.payloadBytes), floor, rw, ours, ref);
      if (c.delta)
        std::printf("%8.3f", xd);
      else
        std::printf("%8s", "-");
      Values& ratio = r["ratio"];
      // Without a reference this column shows 0.0, whereas an unmeasured xdelta3 shows a dash.
      std::printf(" | %10.2f %10.2f %9.1f ", ratio["ours_floor"], ratio["ours_floor_rw"],
                  c.reference ? ratio["ref_ours"] : 0.0);
      if (c.delta)
        std::printf("%9.1f\n", ratio["xdelta3_ours"]);
      else
        std::printf("%9s\n", "-");
    }
    std::printf(
        "\nOurs, by phase (seconds): scan | append+flush | journal+flush | record rewrites | "
        "final flush, cut, flush | journal bytes\n");
    for (auto& [c, r] : results) {
      Values& o = r["ours"];
      std::printf("%-14s %7.3f %7.3f %7.3f %7.3f %7.3f %12.0f   (readPatch before it: %.3f)\n",
                  c.shape.name.c_str(), o["scan_seconds"], o["append_seconds"],
                  o["journal_seconds"], o["rewrite_seconds"], o["final_flush_seconds"],
                  o["journal_bytes"], o["read_patch_seconds"]);
    }
    std::printf("\nPeak memory (MiB) and bytes written\n");
    std::printf("%-14s %9s %9s %9s %8s %8s %8s | %12s %12s %6s %12s %12s\n", "case", "M+32", "ours",
                "vpatch", "floor", "ref", "xdelta3", "ours wrote", "M+12/rec+J", "ok", "ref wrote",
                "xd3 wrote");
    for (auto& [c, r] : results) {
      Values& o = r["ours"];
      // The journal is written once, then cut off.
      const double expected =
          static_cast<double>(c.shape.payloadBytes) + 12.0 * o["installed"] + o["journal_bytes"];
      // Doubles hold whole numbers up to 2^53 exactly and report prints them in full, so == works
      // for these byte counts. Beyond the bytes, the install must have completed and have sent one
      // progress report per installed record, with no percentage falling.
      const bool ok = o["written"] == expected && o["completed"] == 1 &&
                      o["progress_calls"] == o["installed"] && o["progress_rising"] == 1;
      std::printf("%-14s %9.1f %9.1f %9.1f %8.1f %8.1f ", c.shape.name.c_str(),
                  mib(c.shape.payloadBytes) + 32, o["peak_kib"] / 1024,
                  r["vpatch"]["peak_kib"] / 1024, r["floor"]["peak_kib"] / 1024,
                  r["reference"]["peak_kib"] / 1024);
      if (c.delta)
        std::printf("%8.1f", r["xdelta3"]["peak_kib"] / 1024);
      else
        std::printf("%8s", "-");
      std::printf(" | %12.0f %12.0f %6s %12.0f ", o["written"], expected, ok ? "yes" : "NO",
                  r["reference"]["written"]);
      if (c.delta)
        std::printf("%12.0f\n", r["xdelta3"]["written"]);
      else
        std::printf("%12s\n", "-");
    }
    for (auto& [c, r] : results) {
      Values& ref = r["reference"];
      // Where no reference ran, both values read as 0 and no line is printed.
      if (ref["measured_records"] < ref["total_records"])
        std::printf("reference on %s: scan timed over %.0f of %.0f records, then scaled\n",
                    c.shape.name.c_str(), ref["measured_records"], ref["total_records"]);
    }
  }

  bool writeTsv(std::vector<std::pair<Case, std::map<std::string, Values>>>& results) {
    std::error_code ec;
    fs::create_directories(fs::path(o_.out).parent_path(), ec);
    std::ofstream out(o_.out, std::ios::trunc);
    // 28 columns, in the same order as the values written per case below; a column added here
    // needs its value at the same place there.
    out << "case\tgroup\tarchive_mib\trecords\tmembers\tpayload_mib\tfloor_s\tfloor_rw_s\tours_s"
           "\tref_s\txdelta3_s\tours_peak_mib\tfloor_peak_mib\tref_peak_mib\txdelta3_peak_mib"
           "\tours_written\tref_written\txdelta3_written\tours_floor\tours_floor_rw\tref_ours"
           "\txdelta3_ours\tjob_floor_s\tjob_s\tvpatch_s\tjob_floor\tvpatch_floor"
           "\tvpatch_peak_mib\n";
    for (auto& [c, r] : results) {
      // The xdelta3 columns get a dash when no delta was measured, so that a 0 is not read as a
      // time. The reference columns have no such mark and hold 0 for a case without it.
      const auto dash = [&](double v) { return c.delta ? std::to_string(v) : std::string("-"); };
      // Byte counts are cast to integers, because a stream prints a double with six significant
      // digits by default: 67108864 would come out as 6.71089e+07.
      out << c.shape.name << '\t' << c.group << '\t' << mib(c.shape.archiveBytes) << '\t'
          << c.shape.records << '\t' << c.shape.members << '\t' << mib(c.shape.payloadBytes) << '\t'
          << r["floor"]["seconds"] << '\t' << r["floor"]["seconds"] + r["floor"]["rewrite_seconds"]
          << '\t' << r["ours"]["seconds"] << '\t' << r["reference"]["seconds"] << '\t'
          << dash(r["xdelta3"]["seconds"]) << '\t' << r["ours"]["peak_kib"] / 1024 << '\t'
          << r["floor"]["peak_kib"] / 1024 << '\t' << r["reference"]["peak_kib"] / 1024 << '\t'
          << dash(r["xdelta3"]["peak_kib"] / 1024) << '\t'
          << static_cast<int64_t>(r["ours"]["written"]) << '\t'
          << static_cast<int64_t>(r["reference"]["written"]) << '\t'
          << (c.delta ? std::to_string(static_cast<int64_t>(r["xdelta3"]["written"])) : "-") << '\t'
          << r["ratio"]["ours_floor"] << '\t' << r["ratio"]["ours_floor_rw"] << '\t'
          << r["ratio"]["ref_ours"] << '\t' << dash(r["ratio"]["xdelta3_ours"]) << '\t'
          << r["floor"]["job_seconds"] << '\t' << r["ours"]["job_seconds"] << '\t'
          << r["vpatch"]["seconds"] << '\t' << r["ratio"]["job_floor"] << '\t'
          << r["ratio"]["vpatch_floor"] << '\t' << r["vpatch"]["peak_kib"] / 1024 << '\n';
    }
    return static_cast<bool>(out);
  }

  // The declaration order matters, since members are initialised in it: vpatch_ is worked out from
  // o_ and self_. The constructor reads o_ rather than its parameter, which has been moved from by
  // then.
  Options o_;
  std::string self_;
  std::string vpatch_;  // built beside the benchmark
};

}  // namespace
}  // namespace vardelm::bench

// Without a subcommand this is the parent that runs the benchmark; with a child-* subcommand it is
// one step of it, started by Parent::child. The exit code and the line on stdout are what the
// parent goes by.
int main(int argc, char** argv) {
  using namespace vardelm::bench;
  CLI::App app{"vardelm-bench: the install against the I/O floor, a literal scan and xdelta3"};
  Options o;
  app.add_option("--work", o.work, "folder for the generated files (several GiB)");
  app.add_option("--out", o.out, "where the results table (TSV) goes");
  app.add_option("--case", o.only, "only these cases (a, b, c, size-128, members-1000, ...)");
  app.add_option("--reps", o.reps, "repetitions of each measurement of cases a, b and c")
      ->check(CLI::PositiveNumber);
  app.add_option("--sweep-reps", o.sweepReps, "repetitions for the other cases (the plot's)")
      ->check(CLI::PositiveNumber);
  app.add_flag("--cold", o.cold, "evict the archive and the patch from the page cache first");
  app.add_flag("--keep", o.keep, "keep the generated files");
  app.add_option("--vpatch", o.vpatch, "the vpatch to time (another build's, say)");
  app.add_option("--reference-budget", o.referenceBudget,
                 "name comparisons the literal scan may make before it is scaled");

  std::string folder, name, a, b, mode;
  int64_t archiveBytes = 0, payloadBytes = 0, limit = -1;
  int32_t records = 0, members = 0;
  uint64_t seed = 0;
  // The empty group name keeps a subcommand out of the help text. The positionals are filled in
  // the order they are declared, so this order and that of the argument list in measureCase must
  // match.
  auto* gen = app.add_subcommand("child-generate")->group("");
  gen->add_option("folder", folder)->required();
  gen->add_option("name", name)->required();
  gen->add_option("archive", archiveBytes)->required();
  gen->add_option("records", records)->required();
  gen->add_option("members", members)->required();
  gen->add_option("payload", payloadBytes)->required();
  gen->add_option("seed", seed)->required();
  auto* restore = app.add_subcommand("child-restore")->group("");
  restore->add_option("folder", folder)->required();
  restore->add_option("mode", mode)->required();
  auto* copy = app.add_subcommand("child-patched-copy")->group("");
  copy->add_option("folder", folder)->required();
  auto* same = app.add_subcommand("child-same")->group("");
  same->add_option("a", a)->required();
  same->add_option("b", b)->required();
  auto* ours = app.add_subcommand("child-ours")->group("");
  ours->add_option("folder", folder)->required();
  auto* floor = app.add_subcommand("child-floor")->group("");
  floor->add_option("folder", folder)->required();
  auto* ref = app.add_subcommand("child-reference")->group("");
  ref->add_option("folder", folder)->required();
  ref->add_option("limit", limit)->required();
  CLI11_PARSE(app, argc, argv);

  // A child's report is its result: a failed write of it is a failed child.
  const auto reported = [](int code) {
    // report ignores the results of fputs and fflush, so errors are picked up here: ferror still
    // remembers an earlier one. A parent that got an incomplete line would otherwise read absent
    // keys as 0.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? code : 1;
  };
  if (gen->parsed()) {
    CaseShape shape;
    shape.name = name;
    shape.archiveBytes = archiveBytes;
    shape.records = records;
    shape.members = members;
    shape.payloadBytes = payloadBytes;
    shape.seed = seed;
    return reported(childGenerate(shape, folder));
  }
  // Any word but cold means warm.
  if (restore->parsed()) return reported(childRestore(folder, mode == "cold"));
  if (copy->parsed()) return reported(childPatchedCopy(folder));
  if (same->parsed()) return reported(childSame(a, b));
  if (ours->parsed()) return reported(childOurs(folder));
  if (floor->parsed()) return reported(childFloor(folder));
  if (ref->parsed()) return reported(childReference(folder, limit));
  return Parent(o).run();
}
