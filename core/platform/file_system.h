// The platform seam: the operating system's file primitives, one backend per system
// (file_system_posix.cpp, file_system_win.cpp). Everything above this layer is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardelm {

// A path as the platform's file seam takes it: on Windows a code page 936 text (the
// backend converts it with that code page for the system's wide calls, whatever the
// system's ANSI code page), on POSIX the file system's own bytes. Not a code page 936
// Text in general: a name from a manifest or Config.ini becomes a path only through an
// explicit conversion.
using PlatformPath = std::string;

// Why a file call failed, as far as the words the user reads depend on it. The system's
// own code travels beside it for the detail line (as errno does beside a -1).
enum class FailureKind {
  None,
  NotFound,      // no such file or folder, or a name the system cannot take
  AccessDenied,  // the user may not open it that way (permissions, a read-only medium)
  ReadOnly,      // denied because the file itself is marked read-only
  InUse,         // another program holds the file, or has locked the range touched
  NoSpace,       // the volume (or the user's quota on it) is full
  TooLarge,      // the file would pass a size the system allows
  Exists,        // something is already at the name that was to be new
  Other,
};

struct FileFailure {
  FailureKind kind = FailureKind::None;
  int systemCode = 0;  // GetLastError() or errno; 0 when the system gave none
};

// The kind this system's error code stands for (not ReadOnly: that needs the file's
// attributes, which only the backend's open looks at).
FailureKind failureKindOf(int systemCode);
// The system's own description of the code, as one line without a line break (code page
// 936 on Windows, in English when that cannot write the user's language); "" when it
// has none.
std::string systemMessage(int systemCode);
// The failure as a tool's error line ends: "No space left on device (errno 28)",
// "... (error 112)" on Windows; the kind's name when the system gave no code.
std::string describeFailure(const FileFailure& failure);
// What this system calls its codes in such a line: "errno" or "error".
extern const char kSystemCodeName[];
// For a path the system refused as too long: which limit it passes, to end the error
// line ("a name holds at most 255 bytes; one here has 300"). "" for any other failure,
// or when the path passes no limit this layer knows.
std::string nameLimit(const FileFailure& failure, const std::string& path);

// What tells one file from another whichever path reaches it (a hard link, a symbolic
// link, another spelling of the same folder): the device and inode natively, the volume
// serial number and file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;  // 0 where the file system gives none (some network shares)
  // Where index is 0: the path the system resolves the open file to, as it spells it.
  std::string finalPath;
};

inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.index != 0 && b.index != 0) return a.volume == b.volume && a.index == b.index;
  return !a.finalPath.empty() && a.finalPath == b.finalPath;
}

// A regular file found in a folder.
struct FolderEntry {
  std::string name;      // the name alone, as a path's last part (code page 936 on Windows)
  int64_t modified = 0;  // its last write, in seconds since 1970 (UTC)
};

// A byte-range lock's answer: taken, or held through another open of the file (by
// this process or another), or refused for any other reason.
enum class LockResult { Taken, HeldElsewhere, Failed };
// What a look at a byte-range lock found, without taking it for more than an instant.
enum class LockProbe { Free, Held, Unknown };

// An open file. Offsets are explicit: the portable layer keeps the one cursor.
// Every call says whether it worked; none throws. After a call that returned false,
// lastFailure() says why.
class File {
 public:
  virtual ~File() = default;
  virtual FileFailure lastFailure() const { return {FailureKind::Other, 0}; }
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
  // locks of the same byte. A file that cannot be locked answers Failed, and
  // lastFailure() says why.
  virtual LockResult lockByte(int64_t /*offset*/) { return LockResult::Failed; }
  // The same lock shared: any number of opens may hold it together, and none of them
  // while another holds it exclusively. It works on a file opened read-only, so a reader
  // can keep writers out; unlockByte lets it go.
  virtual LockResult lockByteShared(int64_t /*offset*/) { return LockResult::Failed; }
  virtual bool unlockByte(int64_t /*offset*/) { return false; }
  // Whether another open of the file holds a lock on that byte; works on a file opened
  // read-only, and makes a lockByte elsewhere fail for an instant at most.
  virtual LockProbe probeByte(int64_t /*offset*/) { return LockProbe::Unknown; }
};

// A file that is only read (a view built over another, bytes held in memory): every
// write, flush and cut is refused.
class ReadOnlyFile : public File {
 public:
  bool write(int64_t, const void*, size_t) final { return false; }
  bool flush() final { return false; }
  bool truncate(int64_t) final { return false; }
};

enum class OpenMode { ReadOnly, ReadWrite };

// What stands at a name. A folder is one of its own: a symbolic link to one is a
// SymbolicLink natively; on Windows a junction or a folder's link is Other.
enum class NodeKind { Nothing, RegularFile, SymbolicLink, Folder, Other };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Why the calling thread's last call here that failed (null or false) did.
  virtual FileFailure lastFailure() const { return {FailureKind::Other, 0}; }
  // The bytes the current user may still write on the volume holding directory (quotas
  // honoured); false when the system cannot say.
  virtual bool freeBytes(const PlatformPath& directory, int64_t* out) {
    static_cast<void>(directory);
    static_cast<void>(out);
    return false;
  }
  // Opens an existing regular file; never creates, truncates or locks it: other
  // processes may read and write it meanwhile. Null on any failure.
  virtual std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) = 0;
  // Creates a new file for writing, failing if the path exists. Null on failure.
  virtual std::unique_ptr<File> create(const PlatformPath& path) = 0;
  // Opens a regular file for reading and writing, creating it where missing; never
  // truncates it. Other programs may read it meanwhile. Null on failure. By default an
  // open, else a create, else an open again (another program created it meanwhile);
  // the system's backends do it in one call.
  virtual std::unique_ptr<File> openOrCreate(const PlatformPath& path);
  // The identity of the file or folder at path, through any links. False (the reason in
  // lastFailure(), NotFound when nothing is there) when it cannot be had.
  virtual bool identify(const PlatformPath& path, FileIdentity* out) {
    static_cast<void>(path);
    static_cast<void>(out);
    return false;
  }
  // What is at path itself, a symbolic link not followed (lstat; on Windows a reparse
  // point is a link). Nothing when there is nothing. False (the reason in
  // lastFailure()) when the system cannot say. By default an open tells a file from
  // nothing; the system's backends and the tests' file systems answer for themselves.
  virtual bool nodeAt(const PlatformPath& path, NodeKind* out);
  // Moves from over to, replacing to in one step.
  virtual bool replace(const PlatformPath& from, const PlatformPath& to) = 0;
  // Moves from to the name to, which must not exist: where anything is there (also
  // when it appears at that very moment), fails with Exists and leaves both as they were.
  virtual bool moveToNew(const PlatformPath& from, const PlatformPath& to) = 0;
  virtual bool remove(const PlatformPath& path) = 0;
  // Makes the folder at path (its parent must be there); true when a folder is there
  // afterwards, made now or before. Something else at path fails with Exists.
  virtual bool ensureFolder(const PlatformPath& path) {
    static_cast<void>(path);
    return false;
  }
  // The regular files in the folder at path, in no order; no folders, nor the files of
  // its subfolders. On Windows a name code page 936 cannot write is left out: no path
  // here could name it. False (the reason in lastFailure(), NotFound when there is no
  // such folder) when the folder cannot be read.
  virtual bool filesIn(const PlatformPath& path, std::vector<FolderEntry>* out) {
    static_cast<void>(path);
    static_cast<void>(out);
    return false;
  }
};

// A whole file's bytes, or why they could not be had.
struct WholeFile {
  std::optional<std::string> bytes;  // nullopt on any failure
  // Why bytes is missing: the open's reason (NotFound when there is no such file),
  // else the size query's or a read's, or TooLarge (code 0) past the limit.
  FileFailure failure;
  bool opened = false;  // whether the file opened, so the failure came after
};

// Reads the regular file at path whole, refusing one of more than maxBytes bytes, also
// one that grows past them while it is read. Opened for reading only.
WholeFile readWholeFile(const PlatformPath& path, int64_t maxBytes, FileSystem& fs);

// Makes content the whole of the file at path, writing it in place (no temporary file
// beside it), creating the file where missing. False when any of it was not written,
// and then *failure (when given) says why.
bool writeWholeFile(const PlatformPath& path, std::string_view content, FileSystem& fs,
                    FileFailure* failure = nullptr);

// The operating system's file system. Never destroyed, so a thread still installing
// while the process exits never uses a destroyed object.
FileSystem& platformFileSystem();

// The separator between a folder and a name in this platform's paths.
extern const char kPathSeparator;
// Whether this platform's paths are code page 936 text (Windows), read character by
// character, or the file system's plain bytes (natively UTF-8).
extern const bool kPathIsCp936;

}  // namespace vardelm
