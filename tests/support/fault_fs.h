// File systems for tests that break things on purpose.
//
// MemoryFileSystem holds files in memory and remembers, per file, what the last flush
// made durable; a power cut then decides, per 512-byte sector written since, whether
// the new bytes survive, the old ones stay, or the sector comes back as garbage.
//
// FaultFileSystem wraps any FileSystem (the real one or a MemoryFileSystem), numbers
// every operation made through it (opens of every kind, reads, writes, size queries, flushes,
// truncations, locks) from 1, and fails the chosen one: once, or it and every later one, or as
// a short write. With a MemoryFileSystem underneath it can also cut the power at the
// k-th flush: that flush does not happen, the sectors written since the previous one
// meet their fate, and every later operation fails, as nothing runs after a power cut.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/format/patch_file.h"
#include "core/install/install_result.h"
#include "core/platform/file_span.h"
#include "core/platform/file_system.h"
#include "core/platform/proxy_file_system.h"
#include "core/text/bytes.h"

namespace vardelm::test {

inline constexpr int64_t kSectorSize = 512;

enum class SectorFate { Keep, Drop, Scramble };

// How a power cut treats each sector written since the last flush.
enum class CrashPolicy {
  KeepAll,             // the device wrote everything it was given
  DropAll,             // the device wrote nothing since the last flush
  KeepOrDrop,          // each sector, independently, written whole or not at all
  KeepDropOrScramble,  // as above, or filled with garbage (a torn sector)
};

class MemoryFileSystem final : public FileSystem {
 public:
  // Creates or replaces a file, as flushed: a power cut does not undo it.
  void put(const PlatformPath& path, const Bytes& bytes, bool readOnly = false);
  // The file's bytes as a reader sees them now; nullopt when there is no such file.
  std::optional<Bytes> get(const PlatformPath& path) const;
  // Another program rewriting an existing file in place: files open on it read the new
  // bytes (put makes a new file, which they would not see). As flushed.
  void overwrite(const PlatformPath& path, const Bytes& bytes);
  bool exists(const PlatformPath& path) const { return files_.count(path) != 0; }

  // When set, writes that would make the files hold more than this many bytes in
  // all write what fits and fail, as on a full disk (kind NoSpace).
  void setCapacity(std::optional<int64_t> bytes) { capacity_ = bytes; }
  // What freeBytes reports: by default the room left under the capacity (unknown
  // without one); a figure set here stands for one gone stale, or nullopt for none.
  void setFreeBytesFigure(std::optional<int64_t> bytes) {
    freeFigureSet_ = true;
    freeFigure_ = bytes;
  }

  // Cuts the power: every file becomes what the device holds after it. Returns the
  // fate of each dirty sector, per file, in sector order (for the test's report).
  struct CutReport {
    std::map<std::string, std::vector<std::pair<int64_t, SectorFate>>> sectors;
  };
  CutReport powerCut(CrashPolicy policy, std::mt19937_64& rng);

  FileFailure lastFailure() const override { return last_; }
  bool freeBytes(const PlatformPath& directory, int64_t* out) override;
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override;
  std::unique_ptr<File> create(const PlatformPath& path) override;
  bool nodeAt(const PlatformPath& path, NodeKind* out) override {
    *out = exists(path) ? NodeKind::RegularFile : NodeKind::Nothing;
    return true;
  }
  bool replace(const PlatformPath& from, const PlatformPath& to) override;
  bool moveToNew(const PlatformPath& from, const PlatformPath& to) override;
  bool remove(const PlatformPath& path) override;

  struct Node {
    Bytes current;            // what reads see
    Bytes durable;            // what survives a power cut for certain
    std::set<int64_t> dirty;  // sectors written or resized since the last flush
    bool readOnly = false;
    std::map<int64_t, const void*> locks;                  // byte -> the open file holding it
    std::map<int64_t, std::set<const void*>> sharedLocks;  // byte -> the opens sharing it
  };

 private:
  friend class MemoryFile;
  int64_t totalBytes() const;

  std::unique_ptr<File> fail(FailureKind kind);

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::optional<int64_t> capacity_;
  bool freeFigureSet_ = false;
  std::optional<int64_t> freeFigure_;
  FileFailure last_;
};

enum class Op { Open, Read, Write, Size, Flush, Truncate, Lock };
const char* opName(Op op);

struct FaultPlan {
  enum class Kind {
    None,
    FailOnce,        // operation `at` fails, the ones after it work
    FailFromThenOn,  // operation `at` and every later one fail
    ShortWrite,      // operation `at`, if a write, writes its first half and fails;
                     // any other operation just fails; later ones work
    PowerCut,        // the `at`-th flush cuts the power (needs a MemoryFileSystem)
  };
  Kind kind = Kind::None;
  int64_t at = 0;
  CrashPolicy policy = CrashPolicy::KeepAll;  // PowerCut only
  uint64_t seed = 0;                          // PowerCut only
  std::optional<Op> only = std::nullopt;      // when set, `at` counts this kind alone
  // The reason each failed operation reports: a test picks the kind (in use, no
  // space, ...) and a system code for the detail line.
  FileFailure failure = {FailureKind::Other, 0};
};

class FaultFileSystem final : public ProxyFileSystem {
 public:
  explicit FaultFileSystem(FileSystem& inner, MemoryFileSystem* memory = nullptr)
      : ProxyFileSystem(inner), memory_(memory) {}

  void setPlan(const FaultPlan& plan) { plan_ = plan; }
  // Called before each operation, with its kind and its number: another program acting at
  // that moment, on the files underneath (never through this file system).
  void setBeforeEach(std::function<void(Op, int64_t)> hook) { beforeEach_ = std::move(hook); }

  // Operations made so far, and of each kind.
  int64_t count() const { return count_; }
  int64_t count(Op op) const;
  const std::vector<Op>& log() const { return log_; }
  // Whether the plan's fault has struck, and what it struck.
  bool struck() const { return struck_.has_value(); }
  std::optional<Op> struckOp() const { return struck_; }
  // Every operation the plan failed, in order.
  const std::vector<Op>& failed() const { return failed_; }
  const std::optional<MemoryFileSystem::CutReport>& cut() const { return cut_; }

  // The plan's failure after a call it failed, else the inner system's.
  FileFailure lastFailure() const override { return last_; }
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override;
  std::unique_ptr<File> create(const PlatformPath& path) override;
  std::unique_ptr<File> openOrCreate(const PlatformPath& path) override;
  // A look at a name, or a folder made, is no operation on a file: not counted, never
  // failed.
  bool identify(const PlatformPath& path, FileIdentity* out) override {
    return passed(inner().identify(path, out));
  }
  bool nodeAt(const PlatformPath& path, NodeKind* out) override {
    return passed(inner().nodeAt(path, out));
  }
  bool ensureFolder(const PlatformPath& path) override {
    return passed(inner().ensureFolder(path));
  }
  bool replace(const PlatformPath& from, const PlatformPath& to) override;
  bool moveToNew(const PlatformPath& from, const PlatformPath& to) override;
  bool remove(const PlatformPath& path) override;

 private:
  friend class FaultFile;
  enum class Verdict { Pass, Fail, Short };
  Verdict next(Op op);
  std::unique_ptr<File> opened(const std::function<std::unique_ptr<File>()>& open);
  // A call the inner system made: its failure, if it failed, is the one to tell.
  bool passed(bool ok) {
    if (!ok) last_ = inner().lastFailure();
    return ok;
  }
  // A counted call: the plan's verdict, then the inner system's answer.
  bool counted(Op op, const std::function<bool()>& call);

  MemoryFileSystem* memory_;
  // Each file operation is made whole under it, as the system's are: a backup flushes one
  // file on a thread of its own while it reads another.
  std::mutex mutex_;
  FaultPlan plan_;
  std::function<void(Op, int64_t)> beforeEach_;
  int64_t count_ = 0;
  int64_t flushes_ = 0;
  bool dead_ = false;  // after a power cut nothing works
  std::vector<Op> log_;
  std::vector<Op> failed_;
  std::optional<Op> struck_;
  std::optional<MemoryFileSystem::CutReport> cut_;
  FileFailure last_;
};

// Another program changing one file while it is read: once `reads` reads at or past
// offset `from` have been made through it, the file either ends at `cutTo` (its size
// and later reads say so) or every later read fails. Other files pass through.
class ChangingFileSystem final : public ProxyFileSystem {
 public:
  enum class Change { Shrink, FailReads };
  ChangingFileSystem(FileSystem& inner, PlatformPath path, Change change, int64_t from, int reads,
                     int64_t cutTo = 0)
      : ProxyFileSystem(inner),
        path_(std::move(path)),
        change_(change),
        from_(from),
        reads_(reads),
        cutTo_(cutTo) {}

  // Whether the change has happened.
  bool changed() const { return seen_ >= reads_; }

  // Wraps the one file it changes; the rest passes through.
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override;

 private:
  friend class ChangingFile;
  PlatformPath path_;
  Change change_;
  int64_t from_;
  int reads_;
  int64_t cutTo_;
  int seen_ = 0;
};

// Installs the patch at patchPath into directory's Data.qpk until its first record write
// fails: the payload and the journal are on the disk, no record is rewritten (the result
// then says RecordWriteFailed, 0 installed).
InstallResult interruptInstall(const PlatformPath& directory, const PlatformPath& patchPath);

// Restores directory's Data.qpk from the backup at backupPath until its first record
// write fails: the restore's journal is on the disk, no record is rewritten (the result
// then says RecordWriteFailed). Over an archive with fields to put back, not damaged.
InstallResult interruptRestore(const PlatformPath& directory, const PlatformPath& backupPath);

// A span over bytes held in memory, for a package or a member made in a test.
FileSpan spanOf(const Bytes& bytes);

// The package's payload, read whole through its span; throws when it cannot be read.
Bytes payloadOf(const PatchPackage& package);

}  // namespace vardelm::test
