// The install's intent record: the new image of every 4 KiB block the record writes
// touch, after the payload, so an install cut short at any point is either not begun for
// the game or can be completed (when it is written: docs/DESIGN.md, "The write order and
// its invariant"). It lives inside the archive because the installer writes no file but
// Data.qpk and Config.ini.
//
// Layout, from the end of the payload at L + M (L the archive's length before the install,
// M the payload's):
//   zero bytes up to the next multiple of 4096, so no record write shares a sector with it;
//   per block, in ascending order: its offset (int64), its length (uint32: 4096, or less
//     for the block that holds the archive's last byte), its bytes as they will be;
//   the trailer, 64 bytes: the magic "QPKJRNL1", L, M, the journal's length J from L + M
//     to the end of the file (int64 each, little-endian), then the SHA-256 of everything
//     from the first block to the end of J.
// The blocks are those the record writes touch, and the one that holds byte L + M - 1,
// which the padding's write touches too. Complete means: write every block, flush, cut the
// file back to L + M, flush. Whole blocks, because a write cut off by a power failure may
// garble a whole physical sector, neighbouring records included.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/archive_format.h"
#include "core/file_handle.h"

namespace vardelm {

inline constexpr int64_t kJournalBlockSize = 4096;
inline constexpr int64_t kJournalTrailerSize = 64;

// One record field the install will write.
struct FieldWrite {
  int64_t offset;
  std::array<uint8_t, kRecordFieldSize> bytes;
};

enum class JournalWrite { Written, ReadFailed, WriteFailed };

// Writes the journal of these field writes (offsets ascending, all below archiveLength)
// after the archive's archiveLength + payloadLength bytes, reading the blocks' present
// bytes from the archive. Does not flush.
JournalWrite writeJournal(FileHandle& archive, int64_t archiveLength, int64_t payloadLength,
                          const std::vector<FieldWrite>& writes);

// A journal at the archive's end whose trailer and checksum hold: an interrupted install.
struct PendingInstall {
  int64_t archiveLength = 0;  // L
  int64_t payloadLength = 0;  // M
  int64_t journalLength = 0;  // J: L + M + J is the file's length
  int64_t blocks = 0;
};

enum class JournalState { None, Pending, ReadFailed };

struct JournalLook {
  JournalState state = JournalState::None;
  PendingInstall pending;  // for Pending
};

// Looks at the archive's end, reading only. Anything but a whole, valid journal that
// ends the file (no trailer, a bad checksum, lengths that do not add up) is None: not
// ours to touch, such as a tail left by an append that was cut short.
JournalLook findJournal(FileHandle& archive);

// The archive as completing its pending install would leave it, for a dry run: reads
// see the journaled blocks and end at L + M; writes fail. It reads through archive,
// which must outlive it. Null when nothing is pending or the journal could not be read.
std::unique_ptr<File> completedView(FileHandle& archive);

enum class Recovery { NothingPending, Completed, ReadFailed, WriteFailed };

// Completes an interrupted install, if the archive ends in one; the caller holds the
// install lock. After WriteFailed the journal may still be there, to complete next time.
Recovery completeInterruptedInstall(FileHandle& archive);

}  // namespace vardelm
