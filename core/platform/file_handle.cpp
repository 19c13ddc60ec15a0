#include "core/platform/file_handle.h"

#include <algorithm>
#include <new>
#include <string>

namespace vardelm {

namespace {

constexpr size_t kUnknownSizeChunk = size_t{1} << 20;
// Reads up to this size go through a buffer on the stack, without a size query.
constexpr size_t kSmallRead = 4096;

}  // namespace

bool FileHandle::fail() {
  failure_ = file_->lastFailure();
  return false;
}

// Leaves the cursor at the end of the file, where later reads yield nothing.
void FileHandle::failReads() {
  readFailed_ = true;
  int64_t size = 0;
  if (file_->size(&size)) position_ = std::max(position_, size);
}

// Reads up to n bytes at the position without moving it. The buffer never grows beyond
// what the file holds: a short read says where the file ends, so a small read needs no
// size query; only a large one asks for the size first. An I/O error or a failed
// allocation fails every later read.
Bytes FileHandle::readRaw(int32_t n) {
  Bytes out;
  if (readFailed_) return out;
  const int64_t pos = position_;
  auto fail = [this] {
    this->fail();
    failReads();
    return Bytes();
  };
  try {
    const auto want = static_cast<size_t>(n);
    size_t got = 0;
    if (want <= kSmallRead) {
      uint8_t small[kSmallRead];
      if (!file_->read(pos, small, want, &got)) return fail();
      out.assign(small, small + got);
      return out;
    }
    int64_t size = 0;
    if (file_->size(&size)) {
      const auto fits = static_cast<size_t>(std::clamp<int64_t>(size - pos, 0, n));
      out.resize(fits);
      if (fits > 0 && !file_->read(pos, out.data(), fits, &got)) return fail();
      out.resize(got);
    } else {
      // Size unknown: grow in steps so a huge request costs only what arrives.
      size_t total = 0;
      while (total < want) {
        const size_t step = std::min(want - total, std::max(kUnknownSizeChunk, total));
        out.resize(total + step);
        if (!file_->read(pos + static_cast<int64_t>(total), out.data() + total, step, &got))
          return fail();
        total += got;
        if (got < step) break;
      }
      out.resize(total);
    }
  } catch (const std::bad_alloc&) {
    failReads();
    failure_ = {FailureKind::Other, 0};
    return Bytes();
  }
  return out;
}

size_t FileHandle::readInto(uint8_t* buf, size_t n) {
  if (isNull() || readFailed_ || n == 0) return 0;
  size_t got = 0;
  if (!file_->read(position_, buf, n, &got)) {
    fail();
    failReads();
    return 0;
  }
  position_ += static_cast<int64_t>(got);
  return got;
}

Bytes FileHandle::readBytes(int32_t n) {
  if (isNull() || n <= 0) return Bytes();
  Bytes out = readRaw(n);
  position_ += static_cast<int64_t>(out.size());
  return out;
}

int32_t FileHandle::readInt32() {
  const Bytes b = readBytes(4);
  uint8_t le[4] = {0, 0, 0, 0};
  std::copy(b.begin(), b.end(), le);
  return loadInt32(le);
}

int64_t FileHandle::length() {
  int64_t size = 0;
  if (isNull()) return -1;
  if (!file_->size(&size)) {
    fail();
    return -1;
  }
  return size;
}

bool FileHandle::writeBytes(const uint8_t* data, size_t n) {
  if (isNull()) return false;
  if (n == 0) return true;
  if (!file_->write(position_, data, n)) return fail();
  position_ += static_cast<int64_t>(n);
  return true;
}

bool FileHandle::flush() { return !isNull() && (file_->flush() || fail()); }

bool FileHandle::truncate(int64_t length) {
  return !isNull() && length >= 0 && (file_->truncate(length) || fail());
}

LockResult FileHandle::lockByte(int64_t offset) {
  if (isNull()) return LockResult::Failed;
  const LockResult r = file_->lockByte(offset);
  if (r == LockResult::Failed) failure_ = file_->lastFailure();
  return r;
}

LockResult FileHandle::lockByteShared(int64_t offset) {
  return isNull() ? LockResult::Failed : file_->lockByteShared(offset);
}

bool FileHandle::unlockByte(int64_t offset) { return !isNull() && file_->unlockByte(offset); }

LockProbe FileHandle::probeByte(int64_t offset) {
  return isNull() ? LockProbe::Unknown : file_->probeByte(offset);
}

FileHandle openFile(const PlatformPath& path, OpenMode mode, FileSystem& fs) {
  if (path.empty()) return FileHandle(FileFailure{FailureKind::NotFound, 0});
  std::unique_ptr<File> file = fs.open(path, mode);
  if (!file) return FileHandle(fs.lastFailure());
  return FileHandle(std::move(file));
}

}  // namespace vardelm
