// vardelm-restore-bench: vpatch backup and vpatch restore against their I/O floors on case
// a of vardelm-bench (a 1 GiB archive of 100,000 records, a 64 MiB payload installed).
// Each measurement runs in a child process of its own, for its own peak memory.
//   backup floor: the archive read once front to back, its index written once to a new
//     file, flushed, moved into place; the second floor flushes the index on a second
//     thread while the rest is read, as the backup does (its row is backup').
//   restore floor: the backup read once, the archive read up to L once, the journal's
//     bytes written after the archive's end and flushed, the index written once and
//     flushed, the cut to the journal's start and the cut to L, each flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_linux.h"
#include "bench/synth.h"
#include "core/format/archive_backup_layout.h"
#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/archive_restore.h"

namespace vardelm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr size_t kChunk = size_t{4} << 20;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vardelm-restore-bench: %s\n", message.c_str());
  return 1;
}

std::string archiveIn(const std::string& folder) { return folder + "/" + kArchiveFileName; }
std::string backupIn(const std::string& folder) { return folder + "/../Data.qpk.backup"; }

bool readAll(int fd, int64_t at, uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, buf, n, at);
    if (got <= 0) return false;
    buf += got;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, int64_t at, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, buf, n, at);
    if (put <= 0) return false;
    buf += put;
    at += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The floor's buffer, 2 MiB-aligned: a page-aligned read into a buffer that is not runs at a
// fifth of the speed on this kernel, and a floor must be the fastest way there is.
struct AlignedBuffer {
  AlignedBuffer() : p(static_cast<uint8_t*>(std::aligned_alloc(size_t{2} << 20, kChunk))) {
    std::memset(p, 0, kChunk);
  }
  ~AlignedBuffer() { std::free(p); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* data() { return p; }
  uint8_t* p;
};

int64_t sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

void report(double seconds) {
  std::printf("%.9f %lld\n", seconds, static_cast<long long>(peakMemoryKiB()));
}

int childBackup(const std::string& folder) {
  const auto start = Clock::now();
  const BackupResult r = backupArchive(folder, backupIn(folder), ExistingTarget::Replace);
  if (r.write != BackupWrite::Written) return fail("backup failed");
  report(since(start));
  return 0;
}

int childRestore(const std::string& folder) {
  const auto start = Clock::now();
  const InstallResult r = restoreArchive(folder, backupIn(folder));
  if (r.status != InstallStatus::Restored) return fail("restore failed");
  report(since(start));
  return 0;
}

// overlapped: the flush of the index runs on a second thread while the rest is read, as
// the backup's own does; otherwise it follows the reads.
int childBackupFloor(const std::string& folder, bool overlapped) {
  AlignedBuffer buf;
  const auto start = Clock::now();
  const int in = ::open(archiveIn(folder).c_str(), O_RDONLY);
  const std::string temporary = backupIn(folder) + ".floor";
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return fail("cannot open");
  const int64_t length = sizeOf(in);
  uint8_t count[4];
  if (!readAll(in, kEntryCountOffset, count, 4)) return fail("cannot read");
  const int64_t saved = std::min(length, savedLength(loadInt32(count)));
  std::thread flusher;
  bool flushed = false;
  for (int64_t at = 0; at < length; at += static_cast<int64_t>(kChunk)) {
    const auto n = static_cast<size_t>(std::min<int64_t>(length - at, kChunk));
    if (!readAll(in, at, buf.data(), n)) return fail("cannot read");
    if (at < saved && !writeAll(out, at, buf.data(),
                                static_cast<size_t>(std::min(saved - at, static_cast<int64_t>(n)))))
      return fail("cannot write");
    if (overlapped && at + static_cast<int64_t>(n) >= saved && !flusher.joinable())
      flusher = std::thread([&] { flushed = ::fsync(out) == 0; });
  }
  if (flusher.joinable()) flusher.join();
  if ((overlapped ? !flushed : ::fsync(out) != 0) || ::close(out) != 0 || ::close(in) != 0 ||
      ::rename(temporary.c_str(), (backupIn(folder) + ".floor-done").c_str()) != 0)
    return fail("cannot flush");
  report(since(start));
  return 0;
}

int childRestoreFloor(const std::string& folder, int64_t journalBytes) {
  AlignedBuffer buf;
  const auto start = Clock::now();
  const int saved = ::open(backupIn(folder).c_str(), O_RDONLY);
  const int archive = ::open(archiveIn(folder).c_str(), O_RDWR);
  if (saved < 0 || archive < 0) return fail("cannot open");
  uint8_t head[kBackupHeaderSize];
  BackupHeader h;
  if (!readAll(saved, 0, head, sizeof head) || !loadBackupHeader(head, &h))
    return fail("no backup");
  std::vector<uint8_t> index(static_cast<size_t>(h.savedLength));
  if (!readAll(saved, kBackupHeaderSize, index.data(), index.size())) return fail("cannot read");
  const int64_t length = sizeOf(archive);
  for (int64_t at = 0; at < h.archiveLength; at += static_cast<int64_t>(kChunk)) {
    const auto n = static_cast<size_t>(std::min<int64_t>(h.archiveLength - at, kChunk));
    if (!readAll(archive, at, buf.data(), n)) return fail("cannot read");
  }
  std::vector<uint8_t> journal(static_cast<size_t>(journalBytes), 0);
  if (!writeAll(archive, length, journal.data(), journal.size()) || ::fsync(archive) != 0 ||
      !writeAll(archive, 0, index.data(), index.size()) || ::fsync(archive) != 0 ||
      ::ftruncate(archive, length) != 0 || ::fsync(archive) != 0 ||
      ::ftruncate(archive, h.archiveLength) != 0 || ::fsync(archive) != 0)
    return fail("cannot write");
  ::close(archive);
  ::close(saved);
  report(since(start));
  return 0;
}

struct Measured {
  double seconds = 0;
  double peakMiB = 0;
};

bool child(const std::vector<std::string>& args, Measured* m) {
  std::vector<std::string> argv{selfPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildRun run = runChild(argv);
  if (run.exitCode != 0) return false;
  std::istringstream in(run.output);
  long long kib = 0;
  in >> m->seconds >> kib;
  m->peakMiB = static_cast<double>(run.maxRssKiB) / 1024.0;
  return true;
}

bool install(const std::string& folder) {
  const auto package = readPatch(folder + "/New.patch");
  return package && applyPatch(folder, *package, nullptr).status == InstallStatus::Completed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(const std::string& work, int reps, int64_t archiveMiB, int32_t records,
        int64_t payloadMiB) {
  const std::string folder = work + "/game";
  fs::create_directories(folder);
  CaseShape shape{"a", archiveMiB * kMiB, records, 2000, payloadMiB * kMiB, 1};
  std::string error;
  if (!fs::exists(archiveIn(folder)) && !generateCase(shape, folder, &error)) return fail(error);
  // The backup is of the archive as generated; each restore undoes one install of the patch.
  std::map<std::string, std::vector<double>> seconds, peak;
  const auto note = [&](const std::string& what, const Measured& m) {
    seconds[what].push_back(m.seconds);
    peak[what].push_back(m.peakMiB);
  };
  int64_t journalBytes = 0;
  for (int rep = 0; rep < reps; ++rep) {
    Measured ours, floor, overlapped;
    // Alternating which goes first, so neither always meets the warmer cache.
    const bool oursFirst = rep % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == oursFirst) {
        if (!child({"child-backup", folder}, &ours)) return fail("child-backup");
      } else if (!child({"child-backup-floor", folder}, &floor) ||
                 !child({"child-backup-floor", folder, "--overlapped"}, &overlapped)) {
        return fail("child-backup-floor");
      }
    }
    note("backup", ours);
    note("backup floor", floor);
    note("backup'", ours);
    note("backup' floor", overlapped);
    for (int k = 0; k < 2; ++k) {
      if (!install(folder)) return fail("install");
      if (journalBytes == 0) {
        const DryRestore dry = dryRunRestore(folder, backupIn(folder));
        journalBytes = dry.admission.plan.journalLength;
        if (journalBytes <= 0) return fail("no journal planned");
      }
      if ((k == 0) == oursFirst) {
        if (!child({"child-restore", folder}, &ours)) return fail("child-restore");
      } else if (!child({"child-restore-floor", folder, std::to_string(journalBytes)}, &floor)) {
        return fail("child-restore-floor");
      }
    }
    note("restore", ours);
    note("restore floor", floor);
  }
  std::printf(
      "case a: %lld MiB archive, %d records, %lld MiB payload installed, %d reps (warm "
      "page cache), journal %lld bytes\n",
      static_cast<long long>(archiveMiB), records, static_cast<long long>(payloadMiB), reps,
      static_cast<long long>(journalBytes));
  std::printf("%-8s %10s %10s %8s %10s %10s\n", "", "floor s", "ours s", "ratio", "floor MiB",
              "ours MiB");
  // backup' is the backup against the floor whose flush overlaps its reads.
  for (const std::string what : {"backup", "backup'", "restore"}) {
    std::vector<double> ratios;
    for (size_t i = 0; i < seconds[what].size(); ++i)
      ratios.push_back(seconds[what][i] / seconds[what + " floor"][i]);
    std::printf("%-8s %10.3f %10.3f %8.3f %10.1f %10.1f\n", what.c_str(),
                median(seconds[what + " floor"]), median(seconds[what]), median(ratios),
                median(peak[what + " floor"]), median(peak[what]));
  }
  return 0;
}

}  // namespace
}  // namespace vardelm::bench

int main(int argc, char** argv) {
  using namespace vardelm::bench;
  CLI::App app{"vardelm-restore-bench: backup and restore against their I/O floors"};
  std::string work = "build/bench-data/restore";
  int reps = 5;
  int64_t archiveMiB = 1024, payloadMiB = 64;
  int32_t records = 100000;
  app.add_option("--work", work);
  app.add_option("--reps", reps);
  app.add_option("--archive-mib", archiveMiB);
  app.add_option("--records", records);
  app.add_option("--payload-mib", payloadMiB);
  std::string folder;
  int64_t journal = 0;
  auto* backup = app.add_subcommand("child-backup")->group("");
  backup->add_option("folder", folder);
  auto* restore = app.add_subcommand("child-restore")->group("");
  restore->add_option("folder", folder);
  auto* backupFloor = app.add_subcommand("child-backup-floor")->group("");
  backupFloor->add_option("folder", folder);
  bool overlapped = false;
  backupFloor->add_flag("--overlapped", overlapped);
  auto* restoreFloor = app.add_subcommand("child-restore-floor")->group("");
  restoreFloor->add_option("folder", folder);
  restoreFloor->add_option("journal", journal);
  CLI11_PARSE(app, argc, argv);
  if (backup->parsed()) return childBackup(folder);
  if (restore->parsed()) return childRestore(folder);
  if (backupFloor->parsed()) return childBackupFloor(folder, overlapped);
  if (restoreFloor->parsed()) return childRestoreFloor(folder, journal);
  return run(work, reps, archiveMiB, records, payloadMiB);
}
