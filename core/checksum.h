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

// Streams bytes in; finish() gives the checksum of all of them so far (big-endian, as
// xxHash's canonical form), and more may follow.
class Checksum {
 public:
  Checksum();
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
