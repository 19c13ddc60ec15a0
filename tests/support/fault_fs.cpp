/*
 * Keeps files in memory and injects faults into file operations, so that tests can stop an install
 * or a restore at a chosen point. Opening a path gives a file object that shares the stored node,
 * so writes, locks and power cuts are seen through each open file on that node. The fault layer
 * sends its file operations through one verdict function, which counts them, compares them with
 * the plan and lets the wrapped file system act only on a pass. A further layer alters one file
 * after a set number of reads, and helpers at the end build spans and run interrupted installs and
 * restores.
 */
#include "tests/support/fault_fs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/archive_restore.h"
#include "core/platform/proxy_file_system.h"

namespace vardelm::test {

namespace {

void markDirty(MemoryFileSystem::Node& node, int64_t from, int64_t to) {
  if (to <= from) return;
  for (int64_t s = from / kSectorSize; s <= (to - 1) / kSectorSize; ++s) node.dirty.insert(s);
}

// Reads past the end of the image give zero, so two images of different lengths can be compared
// byte for byte. The offset must not be negative.
uint8_t byteAt(const Bytes& image, int64_t at) {
  return at < static_cast<int64_t>(image.size()) ? image[static_cast<size_t>(at)] : 0;
}

}  // namespace

// An open file on a shared node. It holds no bytes of its own: reads, writes and locks go straight
// to the node, and the object's address serves as the lock owner's identity.
class MemoryFile final : public File {
 public:
  MemoryFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node, bool writable)
      : fs_(fs), node_(std::move(node)), writable_(writable) {}
  // Closing a file lets its locks go, as the system does.
  ~MemoryFile() override {
    // The lock maps hold bare pointers to this object, so they must be cleared before it goes: a
    // later file allocated at the same address would otherwise pass for the owner.
    for (auto it = node_->locks.begin(); it != node_->locks.end();)
      it = it->second == this ? node_->locks.erase(it) : std::next(it);
    for (auto& held : node_->sharedLocks) held.second.erase(this);
  }

  LockResult lockByte(int64_t offset) override {
    if (sharedElsewhere(offset)) return LockResult::HeldElsewhere;
    // emplace leaves an existing entry alone, so the iterator shows the present owner when the
    // byte was already locked. Locking a byte twice through the same file therefore succeeds, and
    // one unlock releases it.
    const auto [it, taken] = node_->locks.emplace(offset, this);
    return taken || it->second == this ? LockResult::Taken : LockResult::HeldElsewhere;
  }

  LockResult lockByteShared(int64_t offset) override {
    const auto it = node_->locks.find(offset);
    if (it != node_->locks.end() && it->second != this) return LockResult::HeldElsewhere;
    node_->sharedLocks[offset].insert(this);
    return LockResult::Taken;
  }

  bool unlockByte(int64_t offset) override {
    // The shared hold is released first. A file that holds the same byte both ways needs two calls
    // to let it go entirely.
    const auto shared = node_->sharedLocks.find(offset);
    if (shared != node_->sharedLocks.end() && shared->second.erase(this) != 0) return true;
    const auto it = node_->locks.find(offset);
    if (it == node_->locks.end() || it->second != this) return false;
    node_->locks.erase(it);
    return true;
  }

  // Only locks held by other open files count: a byte locked through this very file probes as
  // free.
  LockProbe probeByte(int64_t offset) override {
    const auto it = node_->locks.find(offset);
    return (it != node_->locks.end() && it->second != this) || sharedElsewhere(offset)
               ? LockProbe::Held
               : LockProbe::Free;
  }

  FileFailure lastFailure() const override { return last_; }

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (offset < 0) return fail(FailureKind::Other);
    const auto size = static_cast<int64_t>(node_->current.size());
    // A read at or past the end succeeds with zero bytes, and one that crosses the end is
    // shortened. Neither is a failure, so callers must look at the count.
    if (offset >= size) return true;
    *got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size - offset));
    std::memcpy(buf, node_->current.data() + offset, *got);
    return true;
  }

  bool write(int64_t offset, const void* buf, size_t n) override {
    if (!writable_) return fail(FailureKind::AccessDenied);
    if (offset < 0) return fail(FailureKind::Other);
    size_t fits = n;
    const auto size = static_cast<int64_t>(node_->current.size());
    const int64_t end = offset + static_cast<int64_t>(n);
    // Only growth is charged against the capacity; overwriting existing bytes fits even on a full
    // disk. With capacity 1000, 900 bytes in use and this file 300 long, writing 200 bytes at 250
    // wants to grow by 150 but has room for 100, so 150 bytes are written and the call fails with
    // NoSpace.
    if (fs_.capacity_ && end > size) {
      const int64_t room = *fs_.capacity_ - fs_.totalBytes();
      const int64_t grow = std::max<int64_t>(0, std::min<int64_t>(end - size, room));
      // A write that starts beyond the point the file can grow to would give a negative count,
      // hence the floor at zero. Nothing is then written and the file keeps its length.
      fits = static_cast<size_t>(std::max<int64_t>(0, size + grow - offset));
      fits = std::min(fits, n);
    }
    if (fits > 0) {
      const int64_t stop = offset + static_cast<int64_t>(fits);
      // Marking starts at the old end, not at the write's offset, because a write beyond the end
      // also fills the gap with zeros. The resize must come before the copy, as it may move the
      // buffer.
      if (stop > size) {
        markDirty(*node_, size, stop);
        node_->current.resize(static_cast<size_t>(stop), 0);
      }
      std::memcpy(node_->current.data() + offset, buf, fits);
      markDirty(*node_, offset, stop);
    }
    return fits == n || fail(FailureKind::NoSpace);
  }

  bool size(int64_t* out) override {
    *out = static_cast<int64_t>(node_->current.size());
    return true;
  }

  // Takes the whole current image as durable, length included, so a later power cut has nothing to
  // decide for this file until it changes again.
  bool flush() override {
    node_->durable = node_->current;
    node_->dirty.clear();
    return true;
  }

  bool truncate(int64_t length) override {
    if (!writable_) return fail(FailureKind::AccessDenied);
    if (length < 0) return fail(FailureKind::Other);
    // Cutting a file short writes no data: should the old length survive a power cut,
    // the bytes beyond the new one are as they were. Growing it writes zeros.
    const auto size = static_cast<int64_t>(node_->current.size());
    markDirty(*node_, size, length);
    node_->current.resize(static_cast<size_t>(length), 0);
    return true;
  }

 private:
  bool fail(FailureKind kind) {
    last_ = {kind, 0};
    return false;
  }
  // This file's own share is left out of the count: a set of this file and another gives 2 > 1,
  // this file alone gives 1 > 1. An emptied set left behind by an unlock gives 0 > 0 and so counts
  // as not shared.
  bool sharedElsewhere(int64_t offset) const {
    const auto it = node_->sharedLocks.find(offset);
    if (it == node_->sharedLocks.end()) return false;
    return it->second.size() > it->second.count(this);
  }

  MemoryFileSystem& fs_;
  // Shared ownership keeps the bytes alive when the name is removed or replaced while the file is
  // open; the open file goes on using the old node.
  std::shared_ptr<MemoryFileSystem::Node> node_;
  bool writable_;
  FileFailure last_;
};

// Files already open on this path keep the former node, along with its locks. The capacity is not
// consulted here, so the files may come to hold more than it allows.
void MemoryFileSystem::put(const PlatformPath& path, const Bytes& bytes, bool readOnly) {
  auto node = std::make_shared<Node>();
  node->current = bytes;
  node->durable = bytes;
  node->readOnly = readOnly;
  files_[path] = std::move(node);
}

void MemoryFileSystem::overwrite(const PlatformPath& path, const Bytes& bytes) {
  // at throws when there is no such file. The node stays the same one, so its locks and read-only
  // mark are kept.
  Node& node = *files_.at(path);
  node.current = bytes;
  node.durable = bytes;
  node.dirty.clear();
}

std::optional<Bytes> MemoryFileSystem::get(const PlatformPath& path) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second->current;
}

// Sums the files that still have a name; the bytes of a removed file that is still open are not
// counted.
int64_t MemoryFileSystem::totalBytes() const {
  int64_t total = 0;
  for (const auto& [path, node] : files_) total += static_cast<int64_t>(node->current.size());
  return total;
}

// Settles each changed file in turn: first its length, then each dirty sector below that length.
// Files go in path order and sectors in ascending order, so the same state, policy and generator
// state give the same outcome. Adding or moving a random draw changes what a given seed produces.
MemoryFileSystem::CutReport MemoryFileSystem::powerCut(CrashPolicy policy, std::mt19937_64& rng) {
  CutReport report;
  const auto choose = [&]() {
    switch (policy) {
      case CrashPolicy::KeepAll:
        return SectorFate::Keep;
      case CrashPolicy::DropAll:
        return SectorFate::Drop;
      case CrashPolicy::KeepOrDrop:
        return rng() % 2 ? SectorFate::Keep : SectorFate::Drop;
      case CrashPolicy::KeepDropOrScramble:
        break;
    }
    // The cast relies on SectorFate having exactly three values, numbered 0 to 2.
    return static_cast<SectorFate>(rng() % 3);
  };
  for (auto& [path, node] : files_) {
    // A file that was only cut short has no dirty sectors, so the lengths must be compared as well
    // or its shrinking would go undecided.
    if (node->dirty.empty() && node->current.size() == node->durable.size()) continue;
    // The file's length is metadata: it survives as it is now, or as it was.
    int64_t length = static_cast<int64_t>(node->current.size());
    if (node->current.size() != node->durable.size()) {
      // The length has its own draw, apart from the sectors. A length cannot be garbage, so
      // Scramble picks between the new and the old by a second draw. A file flushed at 1000 bytes
      // and then cut to 600 comes back as either 600 or 1000 long.
      const SectorFate f = choose();
      if (f == SectorFate::Drop || (f == SectorFate::Scramble && rng() % 2))
        length = static_cast<int64_t>(node->durable.size());
    }
    // The image starts from the durable bytes, padded with zeros where the file had grown. A
    // dropped sector then needs no work below, as its old bytes are already in place.
    Bytes image(static_cast<size_t>(length), 0);
    for (int64_t at = 0; at < length; ++at)
      image[static_cast<size_t>(at)] = byteAt(node->durable, at);
    auto& fates = report.sectors[path];
    for (const int64_t s : node->dirty) {
      const int64_t begin = s * kSectorSize;
      // The set is sorted, so the remaining sectors lie beyond the surviving length too. They draw
      // no fate and do not appear in the report.
      if (begin >= length) break;
      const int64_t end = std::min(begin + kSectorSize, length);
      const SectorFate fate = choose();
      fates.emplace_back(s, fate);
      for (int64_t at = begin; at < end; ++at) {
        uint8_t& b = image[static_cast<size_t>(at)];
        if (fate == SectorFate::Keep) b = byteAt(node->current, at);
        if (fate == SectorFate::Scramble) b = static_cast<uint8_t>(rng());
      }
    }
    // The node is updated in place, and both images become equal: what came through the cut is now
    // the durable state from which a later cut would start.
    node->current = image;
    node->durable = std::move(image);
    node->dirty.clear();
  }
  return report;
}

std::unique_ptr<File> MemoryFileSystem::fail(FailureKind kind) {
  last_ = {kind, 0};
  return nullptr;
}

bool MemoryFileSystem::freeBytes(const PlatformPath&, int64_t* out) {
  // A figure set by a test wins over the capacity, even when it is nullopt, which makes the query
  // fail. The computed room stops at zero because put can take the total above the capacity.
  const std::optional<int64_t> figure =
      freeFigureSet_ ? freeFigure_
      : capacity_    ? std::optional<int64_t>(std::max<int64_t>(0, *capacity_ - totalBytes()))
                     : std::nullopt;
  if (!figure) {
    last_ = {FailureKind::Other, 0};
    return false;
  }
  *out = *figure;
  return true;
}

std::unique_ptr<File> MemoryFileSystem::open(const PlatformPath& path, OpenMode mode) {
  const auto it = files_.find(path);
  if (it == files_.end()) return fail(FailureKind::NotFound);
  const bool writable = mode == OpenMode::ReadWrite;
  // The read-only mark is tested at opening alone; a file opened for reading refuses writes
  // through its own writable flag.
  if (writable && it->second->readOnly) return fail(FailureKind::ReadOnly);
  return std::make_unique<MemoryFile>(*this, it->second, writable);
}

std::unique_ptr<File> MemoryFileSystem::create(const PlatformPath& path) {
  if (files_.count(path)) return fail(FailureKind::Other);
  auto node = std::make_shared<Node>();
  // The name itself outlasts a power cut. If nothing written was flushed and the cut drops it all,
  // an empty file remains.
  files_[path] = node;
  return std::make_unique<MemoryFile>(*this, node, true);
}

bool MemoryFileSystem::replace(const PlatformPath& from, const PlatformPath& to) {
  const auto it = files_.find(from);
  if (it == files_.end()) {
    last_ = {FailureKind::NotFound, 0};
    return false;
  }
  // The pointer must be copied before the erase, which ends the map's own share. The node moves
  // with its dirty sectors, so a rename makes unflushed bytes no more durable, whereas the change
  // of name is at once final.
  auto node = it->second;
  files_.erase(it);
  files_[to] = std::move(node);
  return true;
}

bool MemoryFileSystem::moveToNew(const PlatformPath& from, const PlatformPath& to) {
  // A missing source is left to replace, which reports NotFound even if the target exists. Exists
  // is thus told only when the move could otherwise have gone ahead.
  if (files_.count(from) != 0 && files_.count(to) != 0) {
    last_ = {FailureKind::Exists, 0};
    return false;
  }
  return replace(from, to);
}

bool MemoryFileSystem::remove(const PlatformPath& path) {
  if (files_.erase(path) != 0) return true;
  last_ = {FailureKind::NotFound, 0};
  return false;
}

const char* opName(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Read:
      return "read";
    case Op::Write:
      return "write";
    case Op::Size:
      return "size";
    case Op::Flush:
      return "flush";
    case Op::Truncate:
      return "truncate";
    case Op::Lock:
      return "lock";
  }
  return "?";
}

// Counts and fails every call as its file system's plan says.
class FaultFile final : public ProxyFile {
 public:
  FaultFile(FaultFileSystem& fs, std::unique_ptr<File> inner)
      : ProxyFile(std::move(inner)), fs_(fs) {}

  FileFailure lastFailure() const override { return last_; }

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    // The lock covers both the verdict and the inner call, so an operation's number matches its
    // place in the order of work even when two threads use files of one system.
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    *got = 0;
    if (fs_.next(Op::Read) != FaultFileSystem::Verdict::Pass) return injected();
    return inner().read(offset, buf, n, got) || passedOn();
  }

  bool write(int64_t offset, const void* buf, size_t n) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    switch (fs_.next(Op::Write)) {
      case FaultFileSystem::Verdict::Pass:
        return inner().write(offset, buf, n) || passedOn();
      case FaultFileSystem::Verdict::Short:
        // Half is rounded down: a write of 5 bytes puts down 2, a write of 1 puts down none. The
        // inner result is dropped because the call reports the plan's failure either way.
        if (n / 2 > 0) static_cast<void>(inner().write(offset, buf, n / 2));
        return injected();
      case FaultFileSystem::Verdict::Fail:
        break;
    }
    return injected();
  }

  bool size(int64_t* out) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    if (fs_.next(Op::Size) != FaultFileSystem::Verdict::Pass) return injected();
    return inner().size(out) || passedOn();
  }

  bool flush() override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    // Decided before next, which knows nothing of the cut and passes this flush. Flushes are
    // numbered here from 1 by those let through: with `at` 2 the first is made as usual and the
    // second cuts the power.
    const bool cut = fs_.plan_.kind == FaultPlan::Kind::PowerCut && !fs_.dead_ &&
                     fs_.flushes_ + 1 == fs_.plan_.at;
    if (fs_.next(Op::Flush) != FaultFileSystem::Verdict::Pass) return injected();
    ++fs_.flushes_;
    if (cut) {
      // A fresh generator from the plan's seed makes the cut repeatable. The plan needs the memory
      // file system given to the constructor, as it is used here without a check.
      std::mt19937_64 rng(fs_.plan_.seed);
      fs_.cut_ = fs_.memory_->powerCut(fs_.plan_.policy, rng);
      fs_.dead_ = true;
      // next has already passed this flush, so the strike is recorded by hand. Setting dead_ makes
      // later verdicts fail.
      fs_.struck_ = Op::Flush;
      fs_.failed_.push_back(Op::Flush);
      return injected();
    }
    return inner().flush() || passedOn();
  }

  bool truncate(int64_t length) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    if (fs_.next(Op::Truncate) != FaultFileSystem::Verdict::Pass) return injected();
    return inner().truncate(length) || passedOn();
  }

  LockResult lockByte(int64_t offset) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    if (fs_.next(Op::Lock) != FaultFileSystem::Verdict::Pass) {
      injected();
      return LockResult::Failed;
    }
    const LockResult r = inner().lockByte(offset);
    // HeldElsewhere is an answer, not a failure, so it leaves the last failure as it was.
    if (r == LockResult::Failed) passedOn();
    return r;
  }

  LockResult lockByteShared(int64_t offset) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    if (fs_.next(Op::Lock) != FaultFileSystem::Verdict::Pass) {
      injected();
      return LockResult::Failed;
    }
    const LockResult r = inner().lockByteShared(offset);
    if (r == LockResult::Failed) passedOn();
    return r;
  }

  bool unlockByte(int64_t offset) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    // Unlocks and probes count as Lock operations too, which matters when a plan numbers that kind
    // alone. A failed verdict leaves the inner lock in place.
    return fs_.next(Op::Lock) == FaultFileSystem::Verdict::Pass && inner().unlockByte(offset);
  }

  LockProbe probeByte(int64_t offset) override {
    const std::lock_guard<std::mutex> hold(fs_.mutex_);
    if (fs_.next(Op::Lock) != FaultFileSystem::Verdict::Pass) return LockProbe::Unknown;
    return inner().probeByte(offset);
  }

 private:
  // Also used for calls made after a power cut, which therefore report the plan's failure as well.
  bool injected() {
    last_ = fs_.plan_.failure;
    return false;
  }
  bool passedOn() {
    last_ = inner().lastFailure();
    return false;
  }

  FaultFileSystem& fs_;
  FileFailure last_;
};

int64_t FaultFileSystem::count(Op op) const {
  return static_cast<int64_t>(std::count(log_.begin(), log_.end(), op));
}

// Gives each operation its number and its verdict. The hook runs first, with the number about to
// be given. For a file's operation the mutex is held at that moment, so a hook that used a file of
// this system would lock it a second time.
FaultFileSystem::Verdict FaultFileSystem::next(Op op) {
  if (beforeEach_) beforeEach_(op, count_ + 1);
  ++count_;
  // Logged before the number is worked out, since count(op) reads the log and must include this
  // operation.
  log_.push_back(op);
  // The operation's number as the plan counts: among all, or among its own kind.
  const int64_t n = !plan_.only ? count_ : op == *plan_.only ? count(op) : -1;
  Verdict verdict = Verdict::Pass;
  if (dead_) {
    verdict = Verdict::Fail;
  } else {
    switch (plan_.kind) {
      // A power cut is decided in FaultFile's flush, so its operations pass here until dead_ is
      // set.
      case FaultPlan::Kind::None:
      case FaultPlan::Kind::PowerCut:
        break;
      case FaultPlan::Kind::FailOnce:
        if (n == plan_.at) verdict = Verdict::Fail;
        break;
      case FaultPlan::Kind::FailFromThenOn:
        // Operations of another kind carry -1 and go on working after the fault has struck.
        if (n >= 0 && n >= plan_.at) verdict = Verdict::Fail;
        break;
      case FaultPlan::Kind::ShortWrite:
        if (n == plan_.at) verdict = op == Op::Write ? Verdict::Short : Verdict::Fail;
        break;
    }
  }
  if (verdict != Verdict::Pass) {
    // Keeps the first failure only; the later ones are found in failed_.
    if (!struck_) struck_ = op;
    failed_.push_back(op);
  }
  return verdict;
}

// An open of any kind, counted as one operation and failed as the plan says.
std::unique_ptr<File> FaultFileSystem::opened(const std::function<std::unique_ptr<File>()>& open) {
  if (next(Op::Open) != Verdict::Pass) {
    last_ = plan_.failure;
    return nullptr;
  }
  auto file = open();
  if (!file) {
    last_ = inner().lastFailure();
    return nullptr;
  }
  return std::make_unique<FaultFile>(*this, std::move(file));
}

std::unique_ptr<File> FaultFileSystem::open(const PlatformPath& path, OpenMode mode) {
  return opened([&] { return inner().open(path, mode); });
}

std::unique_ptr<File> FaultFileSystem::create(const PlatformPath& path) {
  return opened([&] { return inner().create(path); });
}

std::unique_ptr<File> FaultFileSystem::openOrCreate(const PlatformPath& path) {
  return opened([&] { return inner().openOrCreate(path); });
}

bool FaultFileSystem::counted(Op op, const std::function<bool()>& call) {
  if (next(op) != Verdict::Pass) {
    last_ = plan_.failure;
    return false;
  }
  return passed(call());
}

bool FaultFileSystem::replace(const PlatformPath& from, const PlatformPath& to) {
  // Changes of name and removals share the numbering of writes, so a plan limited to Write can
  // strike them, and they shift the number of later writes.
  return counted(Op::Write, [&] { return inner().replace(from, to); });
}

bool FaultFileSystem::moveToNew(const PlatformPath& from, const PlatformPath& to) {
  return counted(Op::Write, [&] { return inner().moveToNew(from, to); });
}

bool FaultFileSystem::remove(const PlatformPath& path) {
  return counted(Op::Write, [&] { return inner().remove(path); });
}

namespace {

// Serves its own copy of the bytes, with the same rule at the end as a stored file: reading there
// succeeds with zero bytes.
class BytesFile final : public ReadOnlyFile {
 public:
  explicit BytesFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (offset < 0) return false;
    if (offset >= static_cast<int64_t>(bytes_.size())) return true;
    *got = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(buf, bytes_.data() + offset, *got);
    return true;
  }
  bool size(int64_t* out) override {
    *out = static_cast<int64_t>(bytes_.size());
    return true;
  }

 private:
  Bytes bytes_;
};

}  // namespace

// Applies the change held by its file system. The count of reads lives there, so several opens of
// the one path add to it together and see the change at the same time.
class ChangingFile final : public ProxyFile {
 public:
  ChangingFile(ChangingFileSystem& fs, std::unique_ptr<File> inner)
      : ProxyFile(std::move(inner)), fs_(fs) {}
  // A read it failed itself fails as an input/output error.
  FileFailure lastFailure() const override {
    return failedRead_ ? FileFailure{FailureKind::Other, 0} : ProxyFile::lastFailure();
  }
  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    failedRead_ = false;
    // Tested before this read is counted: with `reads` 2, the first two reads at or past `from`
    // are untouched and the third is the first to see the change.
    if (fs_.changed()) {
      if (fs_.change_ == ChangingFileSystem::Change::FailReads) {
        failedRead_ = true;
        return false;
      }
      // Shortens the read to what lies before the cut. With the cut at 1000, 200 bytes at 900
      // become 100, and a read at 1200 becomes one of zero bytes, as at the end of a file.
      n = static_cast<size_t>(std::clamp<int64_t>(fs_.cutTo_ - offset, 0, static_cast<int64_t>(n)));
    }
    const bool ok = inner().read(offset, buf, n, got);
    // Reads before `from` do not bring the change nearer, while a read that fails in the inner
    // file still counts.
    if (offset >= fs_.from_) ++fs_.seen_;
    return ok;
  }
  bool size(int64_t* out) override {
    if (!inner().size(out)) return false;
    // The smaller value is taken, so a cut beyond the real end does not make the file look longer.
    if (fs_.changed() && fs_.change_ == ChangingFileSystem::Change::Shrink)
      *out = std::min(*out, fs_.cutTo_);
    return true;
  }

 private:
  ChangingFileSystem& fs_;
  bool failedRead_ = false;
};

std::unique_ptr<File> ChangingFileSystem::open(const PlatformPath& path, OpenMode mode) {
  auto file = inner().open(path, mode);
  if (!file || path != path_) return file;
  return std::make_unique<ChangingFile>(*this, std::move(file));
}

FileSpan spanOf(const Bytes& bytes) {
  // The bytes are copied into the file behind the span, so the caller's buffer may change or go
  // away afterwards.
  return FileSpan(std::make_shared<BytesFile>(bytes), 0, static_cast<int64_t>(bytes.size()));
}

Bytes payloadOf(const PatchPackage& package) {
  auto bytes = readSpan(package.payload);
  if (!bytes) throw std::runtime_error("the package's payload cannot be read");
  return std::move(*bytes);
}

InstallResult interruptInstall(const PlatformPath& directory, const PlatformPath& patchPath) {
  FaultFileSystem fs(platformFileSystem());
  FaultPlan plan;
  plan.kind = FaultPlan::Kind::FailFromThenOn;
  // Writes 1 to 3 pass and the fourth fails, so this number depends on the order of writes in
  // applyPatch and must follow if one is added before the first record.
  plan.at = 4;  // the payload's write, the journal's, its marks', the first record's
  plan.only = Op::Write;
  fs.setPlan(plan);
  // The patch is read outside the faulty file system, so reading it adds nothing to the count.
  const auto package = readPatch(patchPath);
  if (!package) return InstallResult(InstallStatus::PatchReadFailed, 0);
  return applyPatch(directory, *package, nullptr, fs);
}

InstallResult interruptRestore(const PlatformPath& directory, const PlatformPath& backupPath) {
  FaultFileSystem fs(platformFileSystem());
  FaultPlan plan;
  // Failing from then on also stops later renames and removals made through this file system, as
  // they count as writes; the journal cannot be taken away by them once the record write has
  // failed.
  plan.kind = FaultPlan::Kind::FailFromThenOn;
  plan.at = 3;  // the journal's write, its marks', the first record's
  plan.only = Op::Write;
  fs.setPlan(plan);
  return restoreArchive(directory, backupPath, fs);
}

}  // namespace vardelm::test
