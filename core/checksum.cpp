/*
 * Computes XXH3-128 checksums, streamed or in one call; both routes end in the same conversion to
 * big-endian bytes, so the same data gives the same result however it was split.
 */
#include "core/checksum.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vardelm {

namespace {

ChecksumBytes canonical(XXH128_hash_t hash) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, hash);
  ChecksumBytes bytes;
  std::memcpy(bytes.data(), c.digest, bytes.size());
  return bytes;
}

}  // namespace

struct Checksum::State {
  XXH3_state_t xxh;
};

Checksum::Checksum() : state_(new State) { XXH3_128bits_reset(&state_->xxh); }

Checksum::~Checksum() = default;

void Checksum::update(const void* data, size_t size) {
  // An empty update stops here, so a null pointer with size 0 never reaches xxHash.
  if (size > 0) XXH3_128bits_update(&state_->xxh, data, size);
}

ChecksumBytes Checksum::finish() const { return canonical(XXH3_128bits_digest(&state_->xxh)); }

ChecksumBytes checksumOf(const void* data, size_t size) {
  return canonical(XXH3_128bits(data, size));
}

}  // namespace vardelm
