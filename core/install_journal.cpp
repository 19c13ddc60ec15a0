/*
 * Makes a set of small in-place writes survive an interruption by first storing the finished image
 * of each block they touch at the end of the same file. writeJournal appends those images and
 * closes them with a checksummed trailer; findJournal accepts only a tail whose lengths, entries
 * and checksum agree. completedView and completeInterruptedInstall both start from findJournal and
 * walk the entries again, one to overlay the images on reads, the other to write them in place and
 * cut the journal off. They share the archive's cursor, so code here seeks before it relies on a
 * position.
 */
#include "core/install_journal.h"

#include <algorithm>
#include <cstring>

#include "core/sha256.h"

namespace vardelm {

namespace {

constexpr char kMagic[8] = {'Q', 'P', 'K', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kEntryHead = 12;  // offset, length
constexpr size_t kWriteChunk = size_t{1} << 20;

// Rounds up to a block boundary and leaves a multiple as it is: 5000 gives 8192, 4096 stays 4096.
int64_t alignUp(int64_t n) {
  return (n + kJournalBlockSize - 1) / kJournalBlockSize * kJournalBlockSize;
}

// How long the image of the block at offset is in an archive of end bytes before its
// journal.
int64_t imageLength(int64_t offset, int64_t end) {
  // Only the block holding the last byte can be short: with end 10000, the block at 8192 has 1808
  // bytes.
  return std::min(kJournalBlockSize, end - offset);
}

// The blocks the writes touch, and the one holding the last byte before the journal.
std::vector<int64_t> journaledBlocks(const std::vector<FieldWrite>& writes, int64_t end) {
  std::vector<int64_t> blocks;
  // Comparing with the last block alone drops duplicates only because the writes come in ascending
  // order; unsorted writes would lose blocks here.
  const auto add = [&blocks](int64_t block) {
    if (blocks.empty() || blocks.back() < block) blocks.push_back(block);
  };
  for (const FieldWrite& w : writes) {
    // A field may straddle a block boundary, so the blocks of both its first and its last byte are
    // added; usually they are the same one.
    add(w.offset / kJournalBlockSize);
    add((w.offset + kRecordFieldSize - 1) / kJournalBlockSize);
  }
  // When end is a multiple of the block size there is no padding, so no write of the journal
  // touches the block before it.
  if (end % kJournalBlockSize != 0) add((end - 1) / kJournalBlockSize);
  return blocks;
}

// Buffers the journal's bytes and writes them in large pieces, hashing all but the
// padding.
class JournalOut {
 public:
  JournalOut(FileHandle& archive, int64_t at) : archive_(archive), next_(at) {}
  // The digest takes bytes in the order they are put, whether or not they have reached the file
  // yet. False means a write failed.
  bool put(const uint8_t* p, size_t n, bool hashed = true) {
    if (hashed) hash_.add(p, n);
    buffer_.insert(buffer_.end(), p, p + n);
    return buffer_.size() < kWriteChunk || drain();
  }
  bool drain() {
    // Block images are read through the same handle between two drains, so the cursor has to be
    // set again each time.
    archive_.seekTo(next_);
    if (!archive_.writeBytes(buffer_)) return false;
    next_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    return true;
  }
  // Counts the bytes still buffered, so it is the file offset where the next put will land.
  int64_t end() const { return next_ + static_cast<int64_t>(buffer_.size()); }
  Sha256& hash() { return hash_; }

 private:
  FileHandle& archive_;
  int64_t next_;
  Bytes buffer_;
  Sha256 hash_;
};

// Walks a journal's entries from the first block to the trailer. False when they do not
// form a well-made journal of an archive of end bytes (or a read failed: see readFailed).
template <typename OnBlock>
bool walkEntries(FileHandle& archive, int64_t first, int64_t trailer, int64_t end, Sha256* hash,
                 const OnBlock& onBlock) {
  // Offsets must rise strictly, so no block appears twice, and each length must be exactly what
  // imageLength gives. Every entry is checked against the room left before the trailer, so the
  // walk cannot run into it. A journal without entries, where first equals trailer, is well made.
  int64_t at = first;
  int64_t previous = -1;
  while (at < trailer) {
    if (trailer - at < kEntryHead) return false;
    archive.seekTo(at);
    const Bytes head = archive.readBytes(static_cast<int32_t>(kEntryHead));
    if (head.size() != static_cast<size_t>(kEntryHead)) return false;
    const int64_t offset = loadInt64(head.data());
    // Goes through uint32 so that a stored length with its top bit set becomes a large number,
    // which the check below rejects, and not a negative one.
    const auto length = static_cast<int64_t>(static_cast<uint32_t>(loadInt32(head.data() + 8)));
    if (offset < 0 || offset % kJournalBlockSize != 0 || offset <= previous || offset >= end ||
        length != imageLength(offset, end) || trailer - at - kEntryHead < length)
      return false;
    const Bytes image = archive.readBytes(static_cast<int32_t>(length));
    if (image.size() != static_cast<size_t>(length)) return false;
    if (hash) {
      hash->add(head.data(), head.size());
      hash->add(image.data(), image.size());
    }
    // The callback runs entry by entry, before later entries have been looked at, so a callback
    // that changes the archive needs a journal already verified by findJournal.
    if (!onBlock(offset, image)) return false;
    previous = offset;
    at += kEntryHead + length;
  }
  return at == trailer;
}

}  // namespace

// The payload must already be in the archive, since the last block's image may include its bytes.
// The records themselves are not changed here: the new fields go into the images only. The trailer
// goes last, so a journal cut short does not end in one and is not taken for pending.
JournalWrite writeJournal(FileHandle& archive, int64_t archiveLength, int64_t payloadLength,
                          const std::vector<FieldWrite>& writes) {
  const int64_t end = archiveLength + payloadLength;
  JournalOut out(archive, end);
  const Bytes padding(static_cast<size_t>(alignUp(end) - end), 0);
  if (!out.put(padding.data(), padding.size(), false)) return JournalWrite::WriteFailed;

  size_t firstWrite = 0;  // the first write that does not end before the block
  for (const int64_t block : journaledBlocks(writes, end)) {
    const int64_t offset = block * kJournalBlockSize;
    const int64_t length = imageLength(offset, end);
    // The image starts from the block's present bytes, so whatever shares it with a field is kept.
    // A short read counts as a failed one.
    archive.seekTo(offset);
    Bytes image = archive.readBytes(static_cast<int32_t>(length));
    if (archive.readFailed() || image.size() != static_cast<size_t>(length))
      return JournalWrite::ReadFailed;
    // Blocks and writes both ascend, so the index never goes back. A write that reaches into this
    // block from the one before has not ended yet and is kept.
    while (firstWrite < writes.size() && writes[firstWrite].offset + kRecordFieldSize <= offset)
      ++firstWrite;
    for (size_t i = firstWrite; i < writes.size() && writes[i].offset < offset + length; ++i) {
      for (int64_t j = 0; j < kRecordFieldSize; ++j) {
        // Negative for the part of a field that lies in the block before: a field at 4094 seen
        // from the block at 4096 starts at -2, so its first two bytes are skipped here and were
        // set in the previous image.
        const int64_t at = writes[i].offset + j - offset;
        if (at >= 0 && at < length)
          image[static_cast<size_t>(at)] = writes[i].bytes[static_cast<size_t>(j)];
      }
    }
    uint8_t head[kEntryHead];
    storeInt64(head, offset);
    storeInt32(head + 8, static_cast<int32_t>(length));
    if (!out.put(head, sizeof head) || !out.put(image.data(), image.size()))
      return JournalWrite::WriteFailed;
  }

  uint8_t trailer[kJournalTrailerSize];
  std::memcpy(trailer, kMagic, sizeof kMagic);
  storeInt64(trailer + 8, archiveLength);
  storeInt64(trailer + 16, payloadLength);
  // The trailer is not put yet, so its size is added. With end 10000 and images of the blocks at 0
  // and 8192: 2288 of padding, 4108 and 1820 for the entries and 64 for the trailer make 8280.
  storeInt64(trailer + 24, out.end() + kJournalTrailerSize - end);
  out.hash().add(trailer, 32);
  const Sha256::Digest digest = out.hash().finish();
  std::memcpy(trailer + 32, digest.data(), digest.size());
  if (!out.put(trailer, sizeof trailer, false) || !out.drain()) return JournalWrite::WriteFailed;
  return JournalWrite::Written;
}

JournalLook findJournal(FileHandle& archive) {
  JournalLook look;
  const auto failed = [&look] {
    look.state = JournalState::ReadFailed;
    return look;
  };
  const int64_t size = archive.length();
  if (size < 0) return failed();
  if (size < kJournalTrailerSize) return look;
  archive.seekTo(size - kJournalTrailerSize);
  const Bytes trailer = archive.readBytes(static_cast<int32_t>(kJournalTrailerSize));
  // Asked before the bytes are judged: a failed read must not pass for an archive without a
  // journal.
  if (archive.readFailed()) return failed();
  if (trailer.size() != static_cast<size_t>(kJournalTrailerSize) ||
      std::memcmp(trailer.data(), kMagic, sizeof kMagic) != 0)
    return look;
  PendingInstall p;
  p.archiveLength = loadInt64(trailer.data() + 8);
  p.payloadLength = loadInt64(trailer.data() + 16);
  p.journalLength = loadInt64(trailer.data() + 24);
  // Each at most the file's size, so the sum cannot overflow.
  if (p.archiveLength <= 0 || p.payloadLength < 0 || p.journalLength < kJournalTrailerSize ||
      p.archiveLength > size || p.payloadLength > size || p.journalLength > size ||
      p.archiveLength + p.payloadLength + p.journalLength != size)
    return look;
  const int64_t end = p.archiveLength + p.payloadLength;
  const int64_t first = alignUp(end);
  const int64_t trailerAt = size - kJournalTrailerSize;
  // The stated length has to leave room for the padding: with end 10000 the first entry is at
  // 12288, so a trailer at 10036 cannot belong to a journal.
  if (first > trailerAt) return look;

  Sha256 hash;
  const bool wellMade =
      walkEntries(archive, first, trailerAt, end, &hash, [&p](int64_t, const Bytes&) {
        ++p.blocks;
        return true;
      });
  // A failed read also makes the walk return false, so this has to come before the wellMade test,
  // which would report None.
  if (archive.readFailed()) return failed();
  if (!wellMade) return look;
  hash.add(trailer.data(), 32);
  const Sha256::Digest digest = hash.finish();
  if (!std::equal(digest.begin(), digest.end(), trailer.begin() + 32)) return look;
  look.state = JournalState::Pending;
  look.pending = p;
  return look;
}

namespace {

// Lays the journaled images, keyed by their block's offset, over the archive's own bytes and hides
// everything from end_ on.
class CompletedView final : public File {
 public:
  CompletedView(FileHandle& archive, int64_t end, std::map<int64_t, Bytes> blocks)
      : archive_(archive), end_(end), blocks_(std::move(blocks)) {}

  // Reading at or past the end succeeds with no bytes. With images at 0 and 8192 and end 10000,
  // 6000 bytes from 4000 come as 96 from the first image, 4096 from the file and 1808 from the
  // second image.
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
      // Image keys are block starts, so rounding down finds the image that covers this byte, if
      // there is one.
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
      // The cap keeps the count within int32_t; the loop fetches the rest of a longer stretch.
      const Bytes bytes =
          archive_.readBytes(static_cast<int32_t>(std::min<int64_t>(until - at, 1 << 30)));
      if (archive_.readFailed()) return false;
      std::memcpy(out + (at - offset), bytes.data(), bytes.size());
      at += static_cast<int64_t>(bytes.size());
      if (bytes.empty()) break;  // the file is shorter than it said
    }
    *got = static_cast<size_t>(at - offset);
    return true;
  }
  bool write(int64_t, const void*, size_t) override { return false; }
  bool size(int64_t* out) override {
    *out = end_;
    return true;
  }
  bool flush() override { return false; }
  bool truncate(int64_t) override { return false; }

 private:
  FileHandle& archive_;
  int64_t end_;
  std::map<int64_t, Bytes> blocks_;
};

}  // namespace

std::unique_ptr<File> completedView(FileHandle& archive) {
  const JournalLook look = findJournal(archive);
  if (look.state != JournalState::Pending) return nullptr;
  const PendingInstall& p = look.pending;
  const int64_t end = p.archiveLength + p.payloadLength;
  std::map<int64_t, Bytes> blocks;
  // The checksum held in findJournal just now, so no hash is passed. The images are copied into
  // memory, and later reads of the view do not need the journal.
  const bool walked =
      walkEntries(archive, alignUp(end), end + p.journalLength - kJournalTrailerSize, end, nullptr,
                  [&blocks](int64_t offset, const Bytes& image) {
                    blocks.emplace(offset, image);
                    return true;
                  });
  if (!walked) return nullptr;
  return std::make_unique<CompletedView>(archive, end, std::move(blocks));
}

// Writes whole images, not differences, so it can be cut short and run again with the same result.
// The images go below end and the journal lies from end on, so the walk never overwrites what it
// has yet to read.
Recovery completeInterruptedInstall(FileHandle& archive) {
  const JournalLook look = findJournal(archive);
  if (look.state == JournalState::ReadFailed) return Recovery::ReadFailed;
  if (look.state == JournalState::None) return Recovery::NothingPending;
  const PendingInstall& p = look.pending;
  const int64_t end = p.archiveLength + p.payloadLength;
  const int64_t trailerAt = end + p.journalLength - kJournalTrailerSize;
  bool writeFailed = false;
  const bool walked = walkEntries(archive, alignUp(end), trailerAt, end, nullptr,
                                  [&archive, &writeFailed](int64_t offset, const Bytes& image) {
                                    // The cursor is the walk's: it reads on after the image it just
                                    // read.
                                    const int64_t resume = archive.position();
                                    archive.seekTo(offset);
                                    writeFailed = !archive.writeBytes(image);
                                    archive.seekTo(resume);
                                    return !writeFailed;
                                  });
  // Comes first because a failed write also stops the walk, and would otherwise be told as a
  // failed read.
  if (writeFailed) return Recovery::WriteFailed;
  // Verified a moment ago: a walk that now stops short met a failed read.
  if (!walked) return Recovery::ReadFailed;
  // The first flush must come before the cut: until the blocks are on disk, the journal is the
  // only whole copy of them. The second makes the new length durable.
  if (!archive.flush() || !archive.truncate(end) || !archive.flush()) return Recovery::WriteFailed;
  return Recovery::Completed;
}

}  // namespace vardelm
