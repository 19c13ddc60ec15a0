/*
 * Keeps a cursor over a File whose own calls take explicit offsets: reads and writes pass the
 * handle's position down and advance it here. Both kinds of read go through readRaw, which leaves
 * the cursor alone on success, so each caller decides how much it consumed. A failed read sets a
 * lasting flag and later reads yield nothing; only readFailed tells that from the end of the file.
 */
#include "core/file_ops.h"

#include <algorithm>
#include <new>

namespace vardelm {

struct FileHandleAccess {
  static File* file(FileHandle& h) { return h.file_.get(); }
  static int64_t& position(FileHandle& h) { return h.position_; }
  static bool& readFailed(FileHandle& h) { return h.readFailed_; }
};

namespace {

using A = FileHandleAccess;

constexpr size_t kUnknownSizeChunk = size_t{1} << 20;

void moveToEnd(FileHandle& h) {
  int64_t size = 0;
  // A position already past the end is not pulled back.
  if (A::file(h)->size(&size)) A::position(h) = std::max(A::position(h), size);
}

// Reads up to n bytes at the position without moving it. The buffer never grows
// beyond what the file holds; an I/O error or a failed allocation leaves the handle
// at the end of the file, where later reads yield nothing.
Bytes readRaw(FileHandle& h, int32_t n) {
  Bytes out;
  if (A::readFailed(h)) return out;
  File* f = A::file(h);
  const int64_t pos = A::position(h);
  auto fail = [&h] {
    A::readFailed(h) = true;
    moveToEnd(h);
    return Bytes();
  };
  try {
    int64_t size = 0;
    size_t want = static_cast<size_t>(n);
    if (f->size(&size)) {
      // With 100 bytes in the file, position 90 and n = 20, this gives 10; a position past the end
      // gives 0, not a negative count.
      want = static_cast<size_t>(std::clamp<int64_t>(size - pos, 0, n));
      out.resize(want);
      size_t got = 0;
      if (want > 0 && !f->read(pos, out.data(), want, &got)) return fail();
      out.resize(got);
    } else {
      // Size unknown: grow in steps so a huge request costs only what arrives.
      size_t total = 0;
      while (total < want) {
        // Steps run 1, 1, 2, 4 MiB and so on, each capped by what is still wanted.
        const size_t step = std::min(want - total, std::max(kUnknownSizeChunk, total));
        out.resize(total + step);
        size_t got = 0;
        if (!f->read(pos + static_cast<int64_t>(total), out.data() + total, step, &got))
          return fail();
        total += got;
        if (got < step) break;
      }
      out.resize(total);
    }
  } catch (const std::bad_alloc&) {
    return fail();
  }
  return out;
}

}  // namespace

FileHandle openFile(const Text& path, OpenMode mode, FileSystem& fs) {
  if (path.empty()) return FileHandle();
  return FileHandle(fs.open(path, mode));
}

Bytes readBytes(FileHandle& h, int32_t n) {
  if (h.isNull() || n <= 0) return Bytes();
  Bytes out = readRaw(h, n);
  A::position(h) += static_cast<int64_t>(out.size());
  return out;
}

Text readText(FileHandle& h, int32_t n) {
  if (h.isNull() || n < 1) return Text();
  const Bytes raw = readRaw(h, n);
  // Taken after readRaw, because a failed read moves the position to the end.
  const int64_t start = A::position(h);
  size_t i = 0;
  while (i < raw.size()) {
    const uint8_t b = raw[i];
    // The cursor stays on the terminator, so another readText right away returns an empty text;
    // the caller has to skip it.
    if (b == 0x00 || b == 0x1A) {
      A::position(h) = start + static_cast<int64_t>(i);
      return Text(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (isLeadByte(b) && i + 1 < raw.size()) {
      // A lead byte cut off by a zero is dropped from the text, yet the cursor passes it: for
      // 0x41, a lead byte, 0x00, the result is "A" and the position is start + 2.
      if (raw[i + 1] == 0x00) {
        A::position(h) = start + static_cast<int64_t>(i + 1);
        return Text(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(i));
      }
      i += 2;
    } else {
      i += 1;
    }
  }
  A::position(h) = start + static_cast<int64_t>(raw.size());
  return Text(raw.begin(), raw.end());
}

int32_t readInt32(FileHandle& h) {
  const Bytes b = readBytes(h, 4);
  // A short read leaves the missing high bytes zero: 05 01 at the end of the file loads as 261.
  uint8_t le[4] = {0, 0, 0, 0};
  std::copy(b.begin(), b.end(), le);
  return loadInt32(le);
}

int64_t fileLength(FileHandle& h) {
  int64_t size = 0;
  if (h.isNull() || !A::file(h)->size(&size)) return -1;
  return size;
}

void seekTo(FileHandle& h, int64_t offset) { A::position(h) = offset; }

void skipForward(FileHandle& h, int64_t n) { A::position(h) += n; }

bool seekToEnd(FileHandle& h) {
  const int64_t size = fileLength(h);
  if (size < 0) return false;
  A::position(h) = size;
  return true;
}

bool writeBytes(FileHandle& h, const uint8_t* data, size_t n) {
  if (h.isNull()) return false;
  if (n == 0) return true;
  // On failure the position stays put, although part of the data may have reached the file.
  if (!A::file(h)->write(A::position(h), data, n)) return false;
  A::position(h) += static_cast<int64_t>(n);
  return true;
}

bool readFailed(const FileHandle& h) { return h.readFailed_; }

bool flushFile(FileHandle& h) { return !h.isNull() && A::file(h)->flush(); }

bool truncateFile(FileHandle& h, int64_t length) {
  return !h.isNull() && length >= 0 && A::file(h)->truncate(length);
}

}  // namespace vardelm
