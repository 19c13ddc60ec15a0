// Built with -mavx2 and called only once the processor is known to have AVX2. It includes
// nothing but xxHash's C header: an inline C++ function compiled here could be the copy the
// linker keeps for everyone, AVX2 instructions and all.
#include "core/format/checksum_xxh3.h"

#if XXH_VECTOR != XXH_AVX2
#error "checksum_avx2.cpp must be built with XXH_VECTOR=XXH_AVX2 and -mavx2"
#endif

namespace vardelm::checksum_avx2 {

void update(XXH3_state_t* state, const void* data, size_t size) {
  XXH3_128bits_update(state, data, size);
}

XXH128_hash_t digest(const XXH3_state_t* state) { return XXH3_128bits_digest(state); }

XXH128_hash_t whole(const void* data, size_t size) { return XXH3_128bits(data, size); }

}  // namespace vardelm::checksum_avx2
