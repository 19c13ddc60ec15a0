// The install's intent record: the new image of every 4 KiB block the record writes
// touch, after the payload, so an install cut short at any point is either not begun for
// the game or can be completed (when it is written: docs/DESIGN.md, "The write order and
// its invariant"). It lives inside the archive because the installer writes no file but
// Data.qpk and Config.ini.
//
// Its layout, byte by byte, and what makes one whole: docs/FORMATS.md, "The journal".
// Whole blocks, because a write cut off by a power failure may garble a whole physical
// sector, neighbouring records included.
//
// Only a journal an install of ours wrote is ever completed: why the mark at a trailer's
// place proves one ours (nothing else we write may hold it), and the marks' write in
// place after the rest is durable: docs/RELIABILITY.md, "All or nothing: the journal",
// and docs/FORMATS.md, "The journal".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/format/archive_format.h"
#include "core/format/journal_layout.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_span.h"

namespace vardelm {

// One record field the install will write.
struct FieldWrite {
  int64_t offset;
  std::array<uint8_t, kRecordFieldSize> bytes;
};

// The bytes writeJournal writes after an archive of archiveLength bytes and a payload of
// payloadLength, for these writes (offsets ascending); 0 without writes, as then no
// journal is written.
int64_t journalLength(int64_t archiveLength, int64_t payloadLength,
                      const std::vector<FieldWrite>& writes);

// The journal's mark as an append at length must refuse it (copySpan), with the archive's
// last bytes before length as the field writes will leave them, so a mark across the
// join is seen too, one that a new field starts among them; nullopt when those cannot
// be read.
std::optional<RefusedBytes> journalMarkAt(FileHandle& archive, int64_t length,
                                          const std::vector<FieldWrite>& writes);

enum class JournalWrite {
  Written,
  ReadFailed,
  WriteFailed,
  HoldsMark,  // a block's new image holds kJournalMark: nothing of it was written
};

enum class JournalKind {
  Install,
  // vpatch restore's (archive_restore.h): archiveLength is the backup's L, payloadLength
  // the bytes from there to where the journal starts; completing it cuts the file to L.
  // Its trailer gives the block count negated (docs/FORMATS.md, "The journal").
  Restore,
};

enum class JournalMarks {
  // Zeros where the marks go, written with the trailer and flushed, then the marks in
  // place: a journal cut short before its marks is no journal.
  Last,
  // The file holds the marks at the trailer's place already (writeMarkedTrailer, ahead of
  // the rest: a restore over a damaged journal keeps the archive reading as damaged so):
  // the rest is written around them, and nothing is flushed.
  AlreadyThere,
};

// Writes the journal of these field writes (offsets ascending, all below archiveLength)
// after the archive's archiveLength + payloadLength bytes, reading the blocks' present
// bytes from the archive; with JournalMarks::Last, zeros where the marks go, flushed, then
// the marks in place. The caller flushes those.
// Bytes of the file, [from, to), that a write of the journal with JournalMarks::AlreadyThere
// leaves as they are and gives back in bytes (as the journal has them), for the caller to
// write once the rest is durable: where a trailer of ours that keeps the archive reading
// as damaged lies inside the journal.
struct HeldBack {
  int64_t from = 0;
  int64_t to = 0;
  Bytes bytes;
};

JournalWrite writeJournal(FileHandle& archive, int64_t archiveLength, int64_t payloadLength,
                          const std::vector<FieldWrite>& writes,
                          JournalKind kind = JournalKind::Install,
                          JournalMarks marks = JournalMarks::Last, HeldBack* held = nullptr);

// The two marks of a trailer at trailerAt, in one write that makes the file grow, not
// flushed: zeros before them up to the file's old end, a trailer of ours whose L is 0, so
// a damaged journal (one whole mark too, should the write be cut), until
// writeJournal(..., AlreadyThere) writes the rest around them.
bool writeMarkedTrailer(FileHandle& archive, int64_t trailerAt);

// A journal at the archive's end whose trailer and checksum hold: an interrupted install.
struct PendingInstall {
  int64_t archiveLength = 0;  // L
  int64_t payloadLength = 0;  // M
  // The journal's bytes past L + M, which completing it cuts off: the trailer's J, less
  // what a cut write of its marks left out; L + M + this is the file's length.
  int64_t journalLength = 0;
  int64_t blocks = 0;
  // A restore's journal (JournalKind::Restore): completing it cuts the file to L.
  bool restore = false;
  // Where completing it cuts the file.
  int64_t cutTo() const { return restore ? archiveLength : archiveLength + payloadLength; }
};

enum class JournalState {
  None,     // no mark near the archive's end: nothing pending
  Pending,  // a whole journal of ours ends the file (its marks' write perhaps cut)
  // The mark is near the end but no whole, well-made journal ends the file: an install
  // of ours was cut short there and its journal was damaged since. Its records may be
  // half rewritten; nothing can tell which.
  Damaged,
  ReadFailed,
};

struct JournalLook {
  JournalState state = JournalState::None;
  PendingInstall pending;  // for Pending
  // For Pending and Damaged: where the last trailer of ours near the end starts.
  int64_t trailerAt = -1;
};

// Looks at the archive's end, reading only. A trailer of ours starts on a multiple of 64
// in the file, so its marks stand at offsets 48 and 56 past one: the mark, whole, at such
// an offset in the archive's last 4 KiB is a journal of ours (the one reading every
// command goes by: docs/FORMATS.md, "The journal"); the mark elsewhere is a member's data.
JournalLook findJournal(FileHandle& archive);

// The archive as completing its pending install would leave it, for a dry run: reads
// see the journaled blocks and end at L + M; writes fail. It reads through archive,
// which must outlive it. Null when nothing is pending or the journal could not be read.
std::unique_ptr<File> completedView(FileHandle& archive);

enum class Recovery { NothingPending, Completed, Damaged, ReadFailed, WriteFailed };

// Completes an interrupted install or restore, if the archive ends in one; the caller
// holds the install lock. After WriteFailed the journal may still be there, to complete
// next time. A damaged journal is left as it is: nothing is written. The archive's end is
// looked at again after each completion: one that then ends in a damaged journal is
// Damaged, nothing more written. *restore, when given, is set when a journal found was a
// restore's.
Recovery completeInterruptedInstall(FileHandle& archive, bool* restore = nullptr);

enum class Discard {
  Discarded,  // the file now ends at the damaged trailer's L + M
  // No trailer of ours ends the file (its marks whole or their write cut, at their
  // place) whose L, M and J add up to where it ends: nothing cut.
  NotInPlace,
  ReadFailed,
  WriteFailed,  // the cut or its flush failed; the journal may still be there
};

// Cuts a damaged journal off the archive's end, for a player who has no backup (vpatch
// repair --discard): only what lies past L + M of the trailer of ours that ends the file,
// when its L, M and J add up to its end; beforeCut runs just before the cut. The records
// that journal covered may stay half rewritten: nothing can tell which. The caller holds
// the install lock and has found the journal damaged under it.
Discard discardDamagedJournal(FileHandle& archive, const std::function<void()>& beforeCut);

}  // namespace vardelm
