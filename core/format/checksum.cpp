/*
 * Computes XXH3-128 through the SSE2 code built here or the checksum_avx2 functions, chosen at run
 * time by what the processor supports. A streaming object fixes its choice when constructed, and
 * its updates and digests dispatch on it; the one-shot function asks the processor directly.
 */
#include "core/format/checksum.h"

#include <cstring>

#include "core/format/checksum_xxh3.h"

namespace vardelm {

namespace {

ChecksumBytes canonical(XXH128_hash_t hash) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, hash);
  ChecksumBytes bytes;
  // Copies kChecksumSize bytes, which must not exceed the digest's 16.
  std::memcpy(bytes.data(), c.digest, bytes.size());
  return bytes;
}

bool hasAvx2() {
  // Asked once: the journal checksums every piece it writes.
  static const bool has = [] {
    // Needed in case a static constructor asks before the runtime has filled in its processor
    // data.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

ChecksumCode widest() { return hasAvx2() ? ChecksumCode::Avx2 : ChecksumCode::Sse2; }

}  // namespace

bool processorRuns(ChecksumCode code) {
  switch (code) {
    case ChecksumCode::Sse2:
      return true;
    case ChecksumCode::Avx2:
      return hasAvx2();
  }
  return false;
}

struct Checksum::State {
  XXH3_state_t xxh;
  ChecksumCode code;
};

Checksum::Checksum() : Checksum(widest()) {}

Checksum::Checksum(ChecksumCode code) : state_(new State) {
  // The reset only fills in constants: the same in either copy.
  XXH3_128bits_reset(&state_->xxh);
  state_->code = processorRuns(code) ? code : ChecksumCode::Sse2;
}

// Defaulted here because unique_ptr can delete State only where it is complete.
Checksum::~Checksum() = default;

void Checksum::update(const void* data, size_t size) {
  // With size 0, data is never looked at and may be null.
  if (size == 0) return;
  switch (state_->code) {
    case ChecksumCode::Sse2:
      XXH3_128bits_update(&state_->xxh, data, size);
      return;
    case ChecksumCode::Avx2:
      checksum_avx2::update(&state_->xxh, data, size);
      return;
  }
}

ChecksumBytes Checksum::finish() const {
  switch (state_->code) {
    case ChecksumCode::Sse2:
      return canonical(XXH3_128bits_digest(&state_->xxh));
    case ChecksumCode::Avx2:
      return canonical(checksum_avx2::digest(&state_->xxh));
  }
  // Not reached: the constructor turns any code processorRuns refuses into Sse2.
  return {};
}

ChecksumBytes checksumOf(const void* data, size_t size) {
  return canonical(hasAvx2() ? checksum_avx2::whole(data, size) : XXH3_128bits(data, size));
}

}  // namespace vardelm
