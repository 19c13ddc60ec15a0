/*
 * Hashes byte strings under a random key held in the object, so the same bytes give the same
 * result for one object's whole life but not across two objects. Each 8-byte word gets one mixing
 * round, and three more follow the last word.
 */
#include "core/install/keyed_hash.h"

#include <cstring>
#include <random>

namespace vardelm {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// Builds the word byte by byte, lowest first, so neither alignment nor the host's byte order
// matters.
uint64_t load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

KeyedHash::KeyedHash() {
  std::random_device rd;
  k0_ = (uint64_t{rd()} << 32) ^ rd();
  k1_ = (uint64_t{rd()} << 32) ^ rd();
}

size_t KeyedHash::operator()(std::string_view bytes) const {
  uint64_t v0 = k0_ ^ 0x736f6d6570736575ULL;
  uint64_t v1 = k1_ ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0_ ^ 0x6c7967656e657261ULL;
  uint64_t v3 = k1_ ^ 0x7465646279746573ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = load64(p + i);
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  // At most 7 bytes remain, which leaves the top byte free for the length: 10 bytes make one whole
  // word, then 2 bytes and a 10 on top.
  unsigned char tail[8] = {0};
  std::memcpy(tail, p + whole, n - whole);
  const uint64_t last = load64(tail) | (uint64_t{n & 0xFF} << 56);
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  return static_cast<size_t>(v0 ^ v1 ^ v2 ^ v3);
}

}  // namespace vardelm
