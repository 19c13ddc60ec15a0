// A file system that passes every call through and counts what was written, so the
// benchmark can show that an install writes the payload and the rewritten fields and
// nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/file_system.h"
#include "core/platform/proxy_file_system.h"

namespace vardelm::bench {

struct WriteCounts {
  int64_t bytesWritten = 0;
  int64_t writeCalls = 0;
  int64_t bytesRead = 0;
  int64_t readCalls = 0;
  int64_t flushes = 0;
  // When the first write began and the first and last flushes ended and began: the
  // phases of an install (scan, append and flush, record rewrites, final flush).
  std::chrono::steady_clock::time_point firstWrite{};
  std::chrono::steady_clock::time_point firstFlushEnd{};
  std::chrono::steady_clock::time_point lastFlushStart{};
  // When the second flush ended (the journal's), and the largest end of the file any
  // write reached (the end of the journal, before the install cuts it off).
  std::chrono::steady_clock::time_point secondFlushEnd{};
  std::chrono::steady_clock::time_point thirdFlushEnd{};  // the end of the marks' flush
  int64_t largestEnd = 0;
};

class CountingFileSystem final : public ProxyFileSystem {
 public:
  explicit CountingFileSystem(FileSystem& inner) : ProxyFileSystem(inner) {}
  const WriteCounts& counts() const { return counts_; }

  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    return counted(inner().open(path, mode));
  }
  std::unique_ptr<File> create(const PlatformPath& path) override {
    return counted(inner().create(path));
  }
  std::unique_ptr<File> openOrCreate(const PlatformPath& path) override {
    return counted(inner().openOrCreate(path));
  }

 private:
  std::unique_ptr<File> counted(std::unique_ptr<File> file);

  WriteCounts counts_;
};

}  // namespace vardelm::bench
