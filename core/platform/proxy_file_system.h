// Bases for a file system or a file that wraps another (as LLVM's vfs::ProxyFileSystem):
// every call goes through to the inner one, and a wrapper overrides only what it changes
// (counts, faults, a file that changes under its reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/platform/file_system.h"

namespace vardelm {

class ProxyFile : public File {
 public:
  explicit ProxyFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  FileFailure lastFailure() const override { return inner_->lastFailure(); }
  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    return inner_->read(offset, buf, n, got);
  }
  bool write(int64_t offset, const void* buf, size_t n) override {
    return inner_->write(offset, buf, n);
  }
  bool size(int64_t* out) override { return inner_->size(out); }
  bool flush() override { return inner_->flush(); }
  bool truncate(int64_t length) override { return inner_->truncate(length); }
  LockResult lockByte(int64_t offset) override { return inner_->lockByte(offset); }
  LockResult lockByteShared(int64_t offset) override { return inner_->lockByteShared(offset); }
  bool unlockByte(int64_t offset) override { return inner_->unlockByte(offset); }
  LockProbe probeByte(int64_t offset) override { return inner_->probeByte(offset); }

 protected:
  File& inner() const { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

// A wrapper that wraps the files it opens overrides open, create and openOrCreate: the
// inner system's openOrCreate opens in one call, past this one's open and create.
class ProxyFileSystem : public FileSystem {
 public:
  explicit ProxyFileSystem(FileSystem& inner) : inner_(inner) {}

  FileFailure lastFailure() const override { return inner_.lastFailure(); }
  bool freeBytes(const PlatformPath& directory, int64_t* out) override {
    return inner_.freeBytes(directory, out);
  }
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    return inner_.open(path, mode);
  }
  std::unique_ptr<File> create(const PlatformPath& path) override { return inner_.create(path); }
  std::unique_ptr<File> openOrCreate(const PlatformPath& path) override {
    return inner_.openOrCreate(path);
  }
  bool identify(const PlatformPath& path, FileIdentity* out) override {
    return inner_.identify(path, out);
  }
  bool nodeAt(const PlatformPath& path, NodeKind* out) override { return inner_.nodeAt(path, out); }
  bool replace(const PlatformPath& from, const PlatformPath& to) override {
    return inner_.replace(from, to);
  }
  bool moveToNew(const PlatformPath& from, const PlatformPath& to) override {
    return inner_.moveToNew(from, to);
  }
  bool remove(const PlatformPath& path) override { return inner_.remove(path); }
  bool ensureFolder(const PlatformPath& path) override { return inner_.ensureFolder(path); }

 protected:
  FileSystem& inner() const { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace vardelm
