// A hash keyed with a secret chosen at random per process (SipHash-1-3), so names
// taken from a downloaded patch cannot be chosen to collide in a lookup table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vardelm {

class KeyedHash {
 public:
  KeyedHash();  // draws a fresh key
  size_t operator()(std::string_view bytes) const;

 private:
  uint64_t k0_;
  uint64_t k1_;
};

}  // namespace vardelm
