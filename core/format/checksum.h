// A 128-bit checksum of a run of bytes (XXH3-128): it tells a whole record from one that
// was torn or damaged. It is no defence against a forger, who can compute it as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vardelm {

inline constexpr size_t kChecksumSize = 16;
using ChecksumBytes = std::array<uint8_t, kChecksumSize>;

// The machine code that computes it. Both give the same bytes; AVX2 is about twice as fast
// on long runs and only some processors have it. By default the widest this one has.
enum class ChecksumCode { Sse2, Avx2 };
bool processorRuns(ChecksumCode code);

// Streams bytes in; finish() gives the checksum of all of them so far (big-endian, as
// xxHash's canonical form), and more may follow.
class Checksum {
 public:
  Checksum();
  // A code this processor does not run falls back to SSE2.
  explicit Checksum(ChecksumCode code);
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  void update(const void* data, size_t size);
  ChecksumBytes finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

ChecksumBytes checksumOf(const void* data, size_t size);

}  // namespace vardelm
