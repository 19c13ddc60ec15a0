/*
 * Wraps the files that the counting file system opens or creates, so that their reads, writes and
 * flushes go on to the real file and are tallied on the way. The wrappers share one WriteCounts
 * held by the file system, so the tallies cover a whole install and the file system has to outlive
 * its files. The phase times follow the order of flushes across those files, not within one file.
 */
#include "bench/counting_fs.h"

#include <algorithm>

namespace vardelm::bench {

namespace {

class CountingFile final : public ProxyFile {
 public:
  CountingFile(std::unique_ptr<File> inner, WriteCounts& counts)
      : ProxyFile(std::move(inner)), counts_(counts) {}

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    const bool ok = inner().read(offset, buf, n, got);
    ++counts_.readCalls;
    counts_.bytesRead += static_cast<int64_t>(*got);
    return ok;
  }
  bool write(int64_t offset, const void* buf, size_t n) override {
    if (counts_.writeCalls == 0) counts_.firstWrite = std::chrono::steady_clock::now();
    ++counts_.writeCalls;
    counts_.bytesWritten += static_cast<int64_t>(n);
    counts_.largestEnd = std::max(counts_.largestEnd, offset + static_cast<int64_t>(n));
    return inner().write(offset, buf, n);
  }
  bool flush() override {
    counts_.lastFlushStart = std::chrono::steady_clock::now();
    const bool ok = inner().flush();
    // The count rises last, so 0, 1 and 2 here mean the first, second and third flush.
    if (counts_.flushes == 0) counts_.firstFlushEnd = std::chrono::steady_clock::now();
    if (counts_.flushes == 1) counts_.secondFlushEnd = std::chrono::steady_clock::now();
    if (counts_.flushes == 2) counts_.thirdFlushEnd = std::chrono::steady_clock::now();
    ++counts_.flushes;
    return ok;
  }

 private:
  WriteCounts& counts_;
};

}  // namespace

std::unique_ptr<File> CountingFileSystem::counted(std::unique_ptr<File> file) {
  if (!file) return nullptr;
  return std::make_unique<CountingFile>(std::move(file), counts_);
}

}  // namespace vardelm::bench
