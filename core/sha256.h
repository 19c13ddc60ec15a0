// SHA-256 (FIPS 180-4), fed in pieces: the install journal's checksum. No library that
// both builds (Linux and MinGW) have gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vardelm {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;
  Sha256();
  void add(const void* data, size_t n);
  // The digest of everything added; the object is spent afterwards.
  Digest finish();

 private:
  void block(const uint8_t* p);

  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

}  // namespace vardelm
