// xxHash's XXH3-128, compiled twice: once for every x86-64 processor (checksum.cpp) and once
// with AVX2 (checksum_avx2.cpp). XXH_INLINE_ALL makes every xxHash function static, so each
// translation unit keeps its own copy and the two never meet at link time; the state's
// layout does not depend on the vector width, so either copy may carry on one state.
// IWYU pragma: private, include "core/format/checksum.h"
#pragma once

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vardelm::checksum_avx2 {

void update(XXH3_state_t* state, const void* data, size_t size);
XXH128_hash_t digest(const XXH3_state_t* state);
XXH128_hash_t whole(const void* data, size_t size);

}  // namespace vardelm::checksum_avx2
