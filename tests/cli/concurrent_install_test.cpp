// vpatch installs that meet on one archive: several started at once, and one started
// while another program holds the archive's install lock. Whatever the timing, the
// archive ends as the successful installs applied one after another, and a refused one
// wrote nothing and said so with exit code 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/format/archive_format.h"
#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/install_lock.h"
#include "core/platform/file_handle.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"

namespace vardelm::test {
namespace {

Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 12));
  return out;
}

// An archive of 600 records and `count` patches of payloads large enough that an install
// takes a while; each rewrites records of its own and two that all of them share, so the
// order of the installs shows in the result.
struct Folder {
  Folder(int count, size_t payloadBytes);
  TempDir dir;
  std::string game = dir.file("game");
  std::string archive = archivePath(game);
  std::vector<std::string> patches;
  std::vector<PatchPackage> packages;
};

Folder::Folder(int count, size_t payloadBytes) {
  Folder& f = *this;
  std::filesystem::create_directory(f.game);
  std::vector<TestRecord> records;
  for (int k = 0; k < 600; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
  writeFile(f.archive, archiveBytes(records, pattern(5000, 1)));
  for (int p = 0; p < count; ++p) {
    std::string manifest =
        "m0|0|" + std::to_string(p) + "|0\r\nm599|1|" + std::to_string(p) + "|1\r\n";
    for (int k = 1 + p; k < 599; k += count)
      manifest += "m" + std::to_string(k) + "|" + std::to_string(k) + "|" + std::to_string(p) +
                  "|" + std::to_string(k) + "\r\n";
    const int lines = static_cast<int>(std::count(manifest.begin(), manifest.end(), '\n'));
    const std::string path = f.dir.file("p" + std::to_string(p) + ".patch");
    // Payloads of different lengths and bytes, so each is known by where it lies.
    writeFile(path, patchBytes(lines,
                               pattern(payloadBytes + 4096 * static_cast<size_t>(p),
                                       static_cast<uint8_t>(p * 40)),
                               manifest));
    f.patches.push_back(path);
    f.packages.push_back(readPatch(path).value());
  }
}

// One vpatch for each argument list, each started from a thread of its own, all before
// any is waited for; what each printed, in the same order.
std::vector<VpatchRun> runVpatchesAtOnce(const std::vector<std::vector<std::string>>& argsEach) {
  std::vector<VpatchRun> runs(argsEach.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < argsEach.size(); ++i)
    threads.emplace_back([&runs, &argsEach, i] { runs[i] = runVpatch(argsEach[i]); });
  for (std::thread& t : threads) t.join();
  return runs;
}

// The archive the successful installs make one after another, in the order their
// payloads lie in it; empty when the tail is not such a sequence.
Bytes appliedInOrder(const Bytes& original, const std::vector<const PatchPackage*>& done,
                     const Bytes& after) {
  std::vector<const PatchPackage*> left = done;
  Bytes expected = original;
  while (!left.empty()) {
    const auto next = std::find_if(left.begin(), left.end(), [&](const PatchPackage* p) {
      const size_t at = expected.size();
      const Bytes payload = payloadOf(*p);
      return after.size() >= at + payload.size() &&
             std::equal(payload.begin(), payload.end(),
                        after.begin() + static_cast<std::ptrdiff_t>(at));
    });
    if (next == left.end()) return {};
    expected = fullyPatched(expected, **next);
    left.erase(next);
  }
  return expected;
}

TEST(ConcurrentInstalls, SeveralAtOnceEqualTheSuccessfulOnesOneAfterAnother) {
  constexpr int kInstalls = 6;
  int refused = 0;
  int rounds = 0;
  for (const size_t payload : {size_t{1} << 20, size_t{24} << 20}) {
    SCOPED_TRACE("payloads of " + std::to_string(payload) + " bytes");
    Folder f(kInstalls, payload);
    const Bytes original = readFile(f.archive);
    std::vector<std::vector<std::string>> argsEach;
    for (const std::string& patch : f.patches)
      argsEach.push_back({"install", "--dir", f.game, patch});
    const std::vector<VpatchRun> runs = runVpatchesAtOnce(argsEach);
    ++rounds;

    std::vector<const PatchPackage*> done;
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("install " + std::to_string(i));
      if (runs[i].exitCode == 0) {
        EXPECT_EQ(runs[i].out, term("安装成功\n"));
        done.push_back(&f.packages[i]);
      } else {
        EXPECT_EQ(runs[i].exitCode, 7) << runs[i].err;
        EXPECT_EQ(runs[i].out, "");
        EXPECT_EQ(runs[i].err, term("另一个程序正在安装补丁，请稍后再试\n"));
        ++refused;
      }
    }
    ASSERT_FALSE(done.empty()) << "every install was refused";
    const Bytes after = readFile(f.archive);
    const Bytes expected = appliedInOrder(original, done, after);
    ASSERT_FALSE(expected.empty()) << "the appended data is not the successful payloads in turn";
    EXPECT_TRUE(after == expected) << "the archive is not the successful installs in turn";
  }
  std::printf("[figures] %d rounds of %d vpatch installs at once on one archive: %d refused\n",
              rounds, kInstalls, refused);
}

TEST(ConcurrentInstalls, AnInstallWhileTheLockIsHeldWritesNothingAndExits7) {
  Folder f(1, 4096);
  const Bytes original = readFile(f.archive);
  FileHandle holder = openFile(f.archive);
  InstallLock lock(holder);
  ASSERT_EQ(lock.acquire(), LockResult::Taken);

  const VpatchRun run = runVpatch({"install", "--dir", f.game, f.patches[0]});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, term("另一个程序正在安装补丁，请稍后再试\n"));
  EXPECT_EQ(readFile(f.archive), original);

  ASSERT_TRUE(lock.release());
  const VpatchRun again = runVpatch({"install", "--dir", f.game, f.patches[0]});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(readFile(f.archive), fullyPatched(original, f.packages[0]));
}

}  // namespace
}  // namespace vardelm::test
