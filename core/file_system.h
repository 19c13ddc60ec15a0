// The platform seam: the operating system's file primitives, one backend per system
// (file_system_posix.cpp, file_system_win.cpp). Everything above this layer is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vardelm {

// A path as the platform's file seam takes it: on Windows a code page 936 text (the
// backend converts it with that code page for the system's wide calls, whatever the
// system's ANSI code page), on POSIX the file system's own bytes. Not a code page 936
// Text in general: a name from a manifest or Config.ini becomes a path only through an
// explicit conversion.
using PlatformPath = std::string;

// A byte-range lock's answer: taken, or held through another open of the file (by
// this process or another), or refused for any other reason.
enum class LockResult { Taken, HeldElsewhere, Failed };
// What a look at a byte-range lock found, without taking it for more than an instant.
enum class LockProbe { Free, Held, Unknown };

// An open file. Offsets are explicit: the portable layer keeps the one cursor.
// Every call says whether it worked; none throws.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset. *got is the count that arrived: fewer than n, or 0,
  // at or past the end of the file. False on an input/output error.
  virtual bool read(int64_t offset, void* buf, size_t n, size_t* got) = 0;
  // Writes all n bytes at offset, extending the file as needed. False when any byte
  // was not written (a short write is a failed write).
  virtual bool write(int64_t offset, const void* buf, size_t n) = 0;
  virtual bool size(int64_t* out) = 0;
  // Makes every write so far durable on the storage device.
  virtual bool flush() = 0;
  virtual bool truncate(int64_t length) = 0;

  // An exclusive advisory lock on the one byte at offset, owned by this open of the file
  // (not by the thread or the process), released by unlock or when the file is closed,
  // also when the process dies. Never waits. It restricts no reads or writes: only other
  // locks of the same byte. A file that cannot be locked answers Failed.
  virtual LockResult lockByte(int64_t /*offset*/) { return LockResult::Failed; }
  virtual bool unlockByte(int64_t /*offset*/) { return false; }
  // Whether another open of the file holds a lock on that byte; works on a file opened
  // read-only, and makes a lockByte elsewhere fail for an instant at most.
  virtual LockProbe probeByte(int64_t /*offset*/) { return LockProbe::Unknown; }
};

enum class OpenMode { ReadOnly, ReadWrite };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing regular file; never creates, truncates or locks it: other
  // processes may read and write it meanwhile. Null on any failure.
  virtual std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) = 0;
  // Creates a new file for writing, failing if the path exists. Null on failure.
  virtual std::unique_ptr<File> create(const PlatformPath& path) = 0;
  // Moves from over to, replacing to in one step.
  virtual bool replace(const PlatformPath& from, const PlatformPath& to) = 0;
  virtual bool remove(const PlatformPath& path) = 0;
};

// The operating system's file system. Never destroyed, so a thread still installing
// while the process exits never uses a destroyed object.
FileSystem& platformFileSystem();

// The separator between a folder and a name in this platform's paths.
extern const char kPathSeparator;

}  // namespace vardelm
