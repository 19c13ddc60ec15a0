#include "core/install/install_journal.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/format/checksum.h"
#include "core/platform/file_span.h"

namespace vardelm {

namespace {

constexpr int64_t kEntryHead = 12;  // offset, length
constexpr int64_t kTrailerAlign = 64;
constexpr int64_t kTrailerFields = 32;  // L, M, J, the block count
constexpr int64_t kMarksAt = kJournalTrailerSize - 2 * static_cast<int64_t>(kJournalMark.size());
// How far from the archive's end a mark tells of a journal of ours: far enough for bytes
// appended or cut after it.
constexpr int64_t kLookBack = 4096;
// The most block bytes read at once, and the journal's bytes buffered before a write.
constexpr size_t kRunBytes = size_t{1} << 20;
// The widest gap between two journaled blocks that one read takes in with them: reading
// a few blocks more costs less than a call of its own for each run.
constexpr int64_t kWindowGap = 8 * kJournalBlockSize;

int64_t alignUp(int64_t n, int64_t to) { return (n + to - 1) / to * to; }

// How long the image of the block at offset is in an archive of end bytes before its
// journal.
int64_t imageLength(int64_t offset, int64_t end) {
  return std::min(kJournalBlockSize, end - offset);
}

// The offsets of the blocks the writes touch, and of the one holding the last byte
// before the journal, ascending.
std::vector<int64_t> journaledBlocks(const std::vector<FieldWrite>& writes, int64_t end) {
  std::vector<int64_t> blocks;
  const auto add = [&blocks](int64_t at) {
    const int64_t block = at / kJournalBlockSize * kJournalBlockSize;
    if (blocks.empty() || blocks.back() < block) blocks.push_back(block);
  };
  for (const FieldWrite& w : writes) {
    add(w.offset);
    add(w.offset + kRecordFieldSize - 1);
  }
  if (end % kJournalBlockSize != 0) add(end - 1);
  return blocks;
}

// Where the trailer of a journal with these blocks starts.
int64_t trailerOffset(const std::vector<int64_t>& blocks, int64_t end) {
  int64_t at = alignUp(end, kJournalBlockSize);
  for (const int64_t block : blocks) at += kEntryHead + imageLength(block, end);
  return alignUp(at, kTrailerAlign);
}

// Buffers the journal's bytes and writes them in large pieces, checksumming all but the
// first padding (in the same large pieces: the checksum's cost is per call as well as per
// byte), and refusing any piece that would put the mark in the file.
class JournalOut {
 public:
  JournalOut(FileHandle& archive, int64_t at, HeldBack* held)
      : archive_(archive), next_(at), scan_(RefusedBytes{kJournalMark, {}}), held_(held) {
    if (held_) held_->bytes.assign(static_cast<size_t>(held_->to - held_->from), 0);
  }
  JournalWrite put(const uint8_t* p, size_t n, bool hashed = true) {
    if (!hashed) sumPending();
    buffer_.insert(buffer_.end(), p, p + n);
    if (!hashed) summed_ = buffer_.size();
    return buffer_.size() < kRunBytes ? JournalWrite::Written : drain();
  }
  JournalWrite zeros(int64_t n, bool hashed = true) {
    const Bytes none(static_cast<size_t>(n), 0);
    return put(none.data(), none.size(), hashed);
  }
  JournalWrite drain() {
    if (!scan_.pass(buffer_.data(), buffer_.size())) return JournalWrite::HoldsMark;
    sumPending();
    if (!writeAround()) return JournalWrite::WriteFailed;
    next_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    summed_ = 0;
    return JournalWrite::Written;
  }
  int64_t end() const { return next_ + static_cast<int64_t>(buffer_.size()); }
  ChecksumBytes checksum() {
    sumPending();
    return sum_.finish();
  }

 private:
  void sumPending() {
    sum_.update(buffer_.data() + summed_, buffer_.size() - summed_);
    summed_ = buffer_.size();
  }
  // The buffer at next_, but for the held-back bytes, which it keeps instead.
  bool writeAround() {
    const int64_t end = next_ + static_cast<int64_t>(buffer_.size());
    const int64_t from = held_ ? std::max(next_, held_->from) : end;
    const int64_t to = held_ ? std::min(end, held_->to) : end;
    const auto piece = [this](int64_t a, int64_t b) {
      if (b <= a) return true;
      archive_.seekTo(a);
      return archive_.writeBytes(buffer_.data() + (a - next_), static_cast<size_t>(b - a));
    };
    if (from >= to) return piece(next_, end);
    std::memcpy(held_->bytes.data() + (from - held_->from), buffer_.data() + (from - next_),
                static_cast<size_t>(to - from));
    return piece(next_, from) && piece(to, end);
  }

  FileHandle& archive_;
  int64_t next_;
  Bytes buffer_;
  size_t summed_ = 0;  // buffer_'s bytes taken into the checksum, or left out of it
  Checksum sum_;
  RefusedScan scan_;
  HeldBack* held_;
};

// Reads a file front to back through a bounded buffer.
class StreamIn {
 public:
  StreamIn(FileHandle& archive, int64_t at) : archive_(archive), next_(at) {}
  // False when the file ends (or a read fails: see the handle's readFailed) first.
  bool read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (at_ == buffer_.size()) {
        archive_.seekTo(next_);
        buffer_ = archive_.readBytes(static_cast<int32_t>(kRunBytes));
        next_ += static_cast<int64_t>(buffer_.size());
        at_ = 0;
        if (buffer_.empty()) return false;
      }
      const size_t take = std::min(n, buffer_.size() - at_);
      std::memcpy(out, buffer_.data() + at_, take);
      at_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

 private:
  FileHandle& archive_;
  int64_t next_;
  Bytes buffer_;
  size_t at_ = 0;
};

struct Trailer {
  PendingInstall p;
  int64_t at = 0;  // where it starts
  Bytes bytes;
};

// Walks a journal's entries from the first block to the trailer, checking its shape on
// its own: offsets ascending in whole blocks; every block starts below the L it claims
// but the block holding L + M - 1, which comes last. False when they do not form such a
// journal, the checksum fails (or a read failed: see readFailed).
template <typename OnBlock>
bool walkEntries(FileHandle& archive, const Trailer& t, const OnBlock& onBlock) {
  const int64_t end = t.p.archiveLength + t.p.payloadLength;
  const int64_t lastBlock =
      end % kJournalBlockSize == 0 ? -1 : (end - 1) / kJournalBlockSize * kJournalBlockSize;
  const int64_t first = alignUp(end, kJournalBlockSize);
  StreamIn in(archive, first);
  Checksum sum;
  Bytes image(static_cast<size_t>(kJournalBlockSize));
  int64_t at = first;
  int64_t previous = -1;
  int64_t blocks = 0;
  while (alignUp(at, kTrailerAlign) < t.at) {
    uint8_t head[kEntryHead];
    if (t.at - at < kEntryHead || !in.read(head, sizeof head)) return false;
    const int64_t offset = loadInt64(head);
    const auto length = static_cast<int64_t>(static_cast<uint32_t>(loadInt32(head + 8)));
    if (offset < 0 || offset % kJournalBlockSize != 0 || offset <= previous ||
        (lastBlock >= 0 && previous == lastBlock) ||
        (offset >= t.p.archiveLength && offset != lastBlock) ||
        length != imageLength(offset, end) || t.at - at - kEntryHead < length)
      return false;
    if (!in.read(image.data(), static_cast<size_t>(length))) return false;
    sum.update(head, sizeof head);
    sum.update(image.data(), static_cast<size_t>(length));
    if (!onBlock(offset, image.data(), static_cast<size_t>(length))) return false;
    previous = offset;
    ++blocks;
    at += kEntryHead + length;
  }
  if (alignUp(at, kTrailerAlign) != t.at || (lastBlock >= 0 && previous != lastBlock) ||
      blocks != t.p.blocks || blocks == 0)
    return false;
  uint8_t padding[kTrailerAlign];
  if (!in.read(padding, static_cast<size_t>(t.at - at))) return false;
  sum.update(padding, static_cast<size_t>(t.at - at));
  sum.update(t.bytes.data(), kTrailerFields);
  const ChecksumBytes digest = sum.finish();
  return std::equal(digest.begin(), digest.end(), t.bytes.begin() + kTrailerFields);
}

enum class Tail { NoMark, Damaged, ReadFailed, Whole };

int64_t alignDown(int64_t n, int64_t to) { return n / to * to; }

bool isMarkAt(const uint8_t* p) {
  return std::memcmp(p, kJournalMark.data(), kJournalMark.size()) == 0;
}

// Where the trailer that ends a file of size bytes starts (tail holds its bytes from
// from on), or -1: a trailer of ours starts on a multiple of 64, so the one that ends the
// file starts on the multiple of 64 that lies 56 to 64 bytes before its end. Its first mark is
// whole; the second is whole, or its write was cut: a proper prefix of it, the file ending
// there (a write that made the file grow, cut by a file-size limit or a kill) or zeros up
// to the trailer's end (a write in place cut short). Less than one whole mark is no
// journal.
int64_t endingTrailer(const uint8_t* tail, int64_t from, int64_t size) {
  const auto mark = static_cast<int64_t>(kJournalMark.size());
  if (size < kMarksAt + mark) return -1;
  const int64_t at = alignDown(size - kMarksAt - mark, kTrailerAlign);
  if (at < from) return -1;
  const uint8_t* p = tail - from;  // indexed by file offset
  if (!isMarkAt(p + at + kMarksAt)) return -1;
  const int64_t second = at + kMarksAt + mark;
  int64_t i = second;
  while (i < size && i < second + mark &&
         p[i] == static_cast<uint8_t>(kJournalMark[static_cast<size_t>(i - second)]))
    ++i;
  if (i == second + mark) return size == at + kJournalTrailerSize ? at : -1;
  if (i == size) return at;
  const bool zeros = std::all_of(p + i, p + size, [](uint8_t b) { return b == 0; });
  return size == at + kJournalTrailerSize && zeros ? at : -1;
}

// The start of the last trailer of ours whose marks lie in the tail: a whole mark at a
// file offset 48 or 56 past a multiple of 64, where a trailer's marks stand wherever
// bytes were appended after it, garbled in it or cut from its end; -1 when there is none.
// The mark elsewhere is someone else's bytes (a member's data may hold it), not a journal.
int64_t lastTrailerOfOurs(const uint8_t* begin, const uint8_t* stop, int64_t from) {
  int64_t last = -1;
  for (const uint8_t* hit = findBytes(begin, stop, kJournalMark); hit != stop;
       hit = findBytes(hit + 1, stop, kJournalMark)) {
    const int64_t at = from + (hit - begin);
    const int64_t inTrailer = at % kTrailerAlign;
    if (inTrailer == kMarksAt || inTrailer == kMarksAt + static_cast<int64_t>(kJournalMark.size()))
      last = at - inTrailer;
  }
  return last;
}

// What the archive's end holds: no trailer of ours near it, or one that ends the file and
// whose fields add up (Whole; *t then holds it), or something else with a trailer of ours
// in it (Damaged; *damagedAt then the last such trailer's start).
Tail readTail(FileHandle& archive, Trailer* t, int64_t* damagedAt) {
  const int64_t size = archive.length();
  if (size < 0) return Tail::ReadFailed;
  const int64_t from = std::max<int64_t>(0, size - kLookBack);
  archive.seekTo(from);
  const Bytes tail = archive.readBytes(static_cast<int32_t>(size - from));
  if (archive.readFailed()) return Tail::ReadFailed;
  const uint8_t* begin = tail.data();
  const uint8_t* stop = begin + tail.size();
  const int64_t ours = lastTrailerOfOurs(begin, stop, from);
  if (ours < 0) return Tail::NoMark;
  // The file shrank since its size was taken: no end to judge.
  if (static_cast<int64_t>(tail.size()) != size - from) return Tail::ReadFailed;
  *damagedAt = ours;
  const int64_t at = endingTrailer(begin, from, size);
  if (at < 0) return Tail::Damaged;
  // The journal's end as its writer meant it: its marks' write may have been cut.
  const int64_t end = at + kJournalTrailerSize;
  t->at = at;
  t->bytes.assign(begin + (at - from), stop);
  const uint8_t* trailer = t->bytes.data();
  PendingInstall& p = t->p;
  p.archiveLength = loadInt64(trailer);
  p.payloadLength = loadInt64(trailer + 8);
  const int64_t journal = loadInt64(trailer + 16);
  const int64_t count = loadInt64(trailer + 24);
  // A restore's journal gives its block count negated (FORMATS.md).
  p.restore = count < 0;
  p.blocks = count == INT64_MIN ? 0 : (count < 0 ? -count : count);
  // Each at most the journal's end, so the sum cannot overflow.
  if (p.archiveLength <= 0 || p.payloadLength < 0 || journal < kJournalTrailerSize ||
      p.archiveLength > end || p.payloadLength > end || journal > end || p.blocks <= 0 ||
      p.blocks > end || p.archiveLength + p.payloadLength + journal != end ||
      alignUp(p.archiveLength + p.payloadLength, kJournalBlockSize) > t->at)
    return Tail::Damaged;
  // What completing it cuts off: the journal's bytes the file holds.
  p.journalLength = size - (p.archiveLength + p.payloadLength);
  return Tail::Whole;
}

// The archive's end as a journal: Pending with *t set, or why not.
JournalState lookAtEnd(FileHandle& archive, Trailer* t, int64_t* damagedAt = nullptr) {
  int64_t ours = -1;
  const Tail tail = readTail(archive, t, &ours);
  if (damagedAt) *damagedAt = ours;
  switch (tail) {
    case Tail::NoMark:
      return JournalState::None;
    case Tail::Damaged:
      return JournalState::Damaged;
    case Tail::ReadFailed:
      return JournalState::ReadFailed;
    case Tail::Whole:
      break;
  }
  const bool wellMade =
      walkEntries(archive, *t, [](int64_t, const uint8_t*, size_t) { return true; });
  if (archive.readFailed()) return JournalState::ReadFailed;
  return wellMade ? JournalState::Pending : JournalState::Damaged;
}

}  // namespace

std::optional<RefusedBytes> journalMarkAt(FileHandle& archive, int64_t length,
                                          const std::vector<FieldWrite>& writes) {
  RefusedBytes mark{kJournalMark, {}};
  const int64_t before = std::min<int64_t>(length, kJournalMark.size() - 1);
  const int64_t from = length - before;
  archive.seekTo(from);
  mark.before = archive.readBytes(static_cast<int32_t>(before));
  if (archive.readFailed() || mark.before.size() != static_cast<size_t>(before))
    return std::nullopt;
  // The join as it will stand once the records are rewritten: a field that ends the
  // archive may start a mark the payload finishes.
  for (const FieldWrite& w : writes)
    for (int64_t b = 0; b < kRecordFieldSize; ++b)
      if (w.offset + b >= from && w.offset + b < length)
        mark.before[static_cast<size_t>(w.offset + b - from)] = w.bytes[static_cast<size_t>(b)];
  return mark;
}

int64_t journalLength(int64_t archiveLength, int64_t payloadLength,
                      const std::vector<FieldWrite>& writes) {
  if (writes.empty()) return 0;
  const int64_t end = archiveLength + payloadLength;
  return trailerOffset(journaledBlocks(writes, end), end) + kJournalTrailerSize - end;
}

JournalWrite writeJournal(FileHandle& archive, int64_t archiveLength, int64_t payloadLength,
                          const std::vector<FieldWrite>& writes, JournalKind kind,
                          JournalMarks marks, HeldBack* held) {
  const int64_t end = archiveLength + payloadLength;
  const std::vector<int64_t> blocks = journaledBlocks(writes, end);
  JournalOut out(archive, end, marks == JournalMarks::AlreadyThere ? held : nullptr);
  JournalWrite status = out.zeros(alignUp(end, kJournalBlockSize) - end, false);
  if (status != JournalWrite::Written) return status;

  // Nearby blocks are read in one window, the small gaps between them too, through a
  // bounded buffer allocated once.
  Bytes run(kRunBytes + static_cast<size_t>(kJournalBlockSize));
  size_t firstWrite = 0;  // the first write that does not end before the window
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i + 1;
    while (j < blocks.size() && blocks[j] - blocks[j - 1] <= kJournalBlockSize + kWindowGap &&
           static_cast<size_t>(blocks[j] - blocks[i]) < kRunBytes)
      ++j;
    const int64_t from = blocks[i];
    const int64_t to = blocks[j - 1] + imageLength(blocks[j - 1], end);
    archive.seekTo(from);
    if (archive.readInto(run.data(), static_cast<size_t>(to - from)) !=
        static_cast<size_t>(to - from))
      return JournalWrite::ReadFailed;
    while (firstWrite < writes.size() && writes[firstWrite].offset + kRecordFieldSize <= from)
      ++firstWrite;
    for (size_t w = firstWrite; w < writes.size() && writes[w].offset < to; ++w) {
      for (int64_t b = 0; b < kRecordFieldSize; ++b) {
        const int64_t at = writes[w].offset + b - from;
        if (at >= 0 && at < to - from)
          run[static_cast<size_t>(at)] = writes[w].bytes[static_cast<size_t>(b)];
      }
    }
    for (; i < j; ++i) {
      const int64_t length = imageLength(blocks[i], end);
      uint8_t head[kEntryHead];
      storeInt64(head, blocks[i]);
      storeInt32(head + 8, static_cast<int32_t>(length));
      if ((status = out.put(head, sizeof head)) != JournalWrite::Written ||
          (status = out.put(run.data() + (blocks[i] - from), static_cast<size_t>(length))) !=
              JournalWrite::Written)
        return status;
    }
  }

  const int64_t trailerAt = alignUp(out.end(), kTrailerAlign);
  if ((status = out.zeros(trailerAt - out.end())) != JournalWrite::Written) return status;
  uint8_t trailer[kJournalTrailerSize] = {};
  storeInt64(trailer, archiveLength);
  storeInt64(trailer + 8, payloadLength);
  storeInt64(trailer + 16, trailerAt + kJournalTrailerSize - end);
  const auto count = static_cast<int64_t>(blocks.size());
  storeInt64(trailer + 24, kind == JournalKind::Restore ? -count : count);
  if ((status = out.put(trailer, kTrailerFields)) != JournalWrite::Written) return status;
  const ChecksumBytes digest = out.checksum();
  std::memcpy(trailer + kTrailerFields, digest.data(), digest.size());
  if (marks == JournalMarks::AlreadyThere) {
    // Up to the marks, which stay as they are: the journal is whole once this is.
    if ((status = out.put(trailer + kTrailerFields, digest.size(), false)) != JournalWrite::Written)
      return status;
    return out.drain();
  }
  // The checksum, then zeros where the marks go: the file reaches its whole length
  // here, so the marks' own write below never makes it grow, and a file-size limit can
  // no longer cut it in two.
  if ((status = out.put(trailer + kTrailerFields, kJournalTrailerSize - kTrailerFields, false)) !=
          JournalWrite::Written ||
      (status = out.drain()) != JournalWrite::Written)
    return status;
  // The marks last, in place, once all before them is durable: a journal cut short before
  // they are on the disk is no journal, and the records are not yet touched.
  if (!archive.flush()) return JournalWrite::WriteFailed;
  uint8_t both[2 * kJournalMark.size()];
  std::memcpy(both, kJournalMark.data(), kJournalMark.size());
  std::memcpy(both + kJournalMark.size(), kJournalMark.data(), kJournalMark.size());
  archive.seekTo(trailerAt + kMarksAt);
  return archive.writeBytes(both, sizeof both) ? JournalWrite::Written : JournalWrite::WriteFailed;
}

bool writeMarkedTrailer(FileHandle& archive, int64_t trailerAt) {
  uint8_t both[2 * kJournalMark.size()];
  std::memcpy(both, kJournalMark.data(), kJournalMark.size());
  std::memcpy(both + kJournalMark.size(), kJournalMark.data(), kJournalMark.size());
  archive.seekTo(trailerAt + kMarksAt);
  return archive.writeBytes(both, sizeof both);
}

JournalLook findJournal(FileHandle& archive) {
  JournalLook look;
  Trailer t;
  look.state = lookAtEnd(archive, &t, &look.trailerAt);
  if (look.state == JournalState::Pending) look.pending = t.p;
  return look;
}

namespace {

class CompletedView final : public ReadOnlyFile {
 public:
  CompletedView(FileHandle& archive, int64_t end, std::map<int64_t, Bytes> blocks)
      : archive_(archive), end_(end), blocks_(std::move(blocks)) {}

  bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (offset < 0) return false;
    if (offset >= end_) return true;
    const auto want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - offset));
    auto* out = static_cast<uint8_t*>(buf);
    int64_t at = offset;
    while (at < offset + static_cast<int64_t>(want)) {
      // Bytes at `at`: a journaled block's, or the file's up to the next such block.
      const int64_t stop = offset + static_cast<int64_t>(want);
      const auto block = blocks_.find(at / kJournalBlockSize * kJournalBlockSize);
      if (block != blocks_.end()) {
        const int64_t from = at - block->first;
        const int64_t take =
            std::min<int64_t>(stop - at, static_cast<int64_t>(block->second.size()) - from);
        std::memcpy(out + (at - offset), block->second.data() + from, static_cast<size_t>(take));
        at += take;
        continue;
      }
      const auto next = blocks_.upper_bound(at);
      const int64_t until = next == blocks_.end() ? stop : std::min(stop, next->first);
      archive_.seekTo(at);
      const size_t taken = archive_.readInto(out + (at - offset), static_cast<size_t>(until - at));
      if (archive_.readFailed()) return false;
      at += static_cast<int64_t>(taken);
      if (taken == 0) break;  // the file is shorter than it said
    }
    *got = static_cast<size_t>(at - offset);
    return true;
  }
  bool size(int64_t* out) override {
    *out = end_;
    return true;
  }

 private:
  FileHandle& archive_;
  int64_t end_;
  std::map<int64_t, Bytes> blocks_;
};

}  // namespace

std::unique_ptr<File> completedView(FileHandle& archive) {
  Trailer t;
  if (lookAtEnd(archive, &t) != JournalState::Pending) return nullptr;
  std::map<int64_t, Bytes> blocks;
  const bool walked =
      walkEntries(archive, t, [&blocks](int64_t offset, const uint8_t* image, size_t n) {
        blocks.emplace(offset, Bytes(image, image + n));
        return true;
      });
  if (!walked) return nullptr;
  return std::make_unique<CompletedView>(archive, t.p.cutTo(), std::move(blocks));
}

Recovery completeInterruptedInstall(FileHandle& archive, bool* restore) {
  Recovery done = Recovery::NothingPending;
  // Each completion's cut may bring an older journal's trailer back near the end (a
  // restore's journal written after a damaged one, by an earlier release): looked at
  // again every time, so that an archive still ending in a damaged journal is refused
  // before anything more is written. Each cut shortens the file, so this ends.
  for (;;) {
    Trailer t;
    switch (lookAtEnd(archive, &t)) {
      case JournalState::None:
        return done;
      case JournalState::Damaged:
        return Recovery::Damaged;
      case JournalState::ReadFailed:
        return Recovery::ReadFailed;
      case JournalState::Pending:
        break;
    }
    if (restore) *restore = *restore || t.p.restore;
    bool writeFailed = false;
    const bool walked = walkEntries(
        archive, t, [&archive, &writeFailed](int64_t offset, const uint8_t* image, size_t n) {
          archive.seekTo(offset);
          writeFailed = !archive.writeBytes(image, n);
          return !writeFailed;
        });
    if (writeFailed) return Recovery::WriteFailed;
    // Verified a moment ago: a walk that now stops short met a failed read.
    if (!walked) return Recovery::ReadFailed;
    if (!archive.flush() || !archive.truncate(t.p.cutTo()) || !archive.flush())
      return Recovery::WriteFailed;
    done = Recovery::Completed;
  }
}

Discard discardDamagedJournal(FileHandle& archive, const std::function<void()>& beforeCut) {
  const int64_t size = archive.length();
  if (size < 0) return Discard::ReadFailed;
  const int64_t from = std::max<int64_t>(0, size - kJournalTrailerSize);
  archive.seekTo(from);
  const Bytes tail = archive.readBytes(static_cast<int32_t>(size - from));
  if (archive.readFailed()) return Discard::ReadFailed;
  if (static_cast<int64_t>(tail.size()) != size - from) return Discard::ReadFailed;
  // Only a trailer of ours that ends the file, its marks whole or their write cut at
  // their place: bytes that merely add up are someone else's (a payload's last bytes).
  const int64_t at = endingTrailer(tail.data(), from, size);
  if (at < 0) return Discard::NotInPlace;
  const uint8_t* trailer = tail.data() + (at - from);
  const int64_t L = loadInt64(trailer);
  const int64_t M = loadInt64(trailer + 8);
  const int64_t J = loadInt64(trailer + 16);
  const int64_t end = at + kJournalTrailerSize;
  // Each at most the journal's end, so the sum cannot overflow.
  if (L <= 0 || M < 0 || J < kJournalTrailerSize || L > end || M > end || J > end ||
      L + M + J != end)
    return Discard::NotInPlace;
  if (beforeCut) beforeCut();
  if (!archive.truncate(L + M) || !archive.flush()) return Discard::WriteFailed;
  return Discard::Discarded;
}

}  // namespace vardelm
