// Synthetic game folders and patches for the benchmarks, the same bytes for the same
// seed on every machine: a small generator of our own, no library distribution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/bytes.h"

namespace vardelm::bench {

// SplitMix64: tiny, fast and fully specified, so a seed means the same files anywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, bound); bound > 0. The slight modulo bias does not matter here.
  uint64_t below(uint64_t bound) { return next() % bound; }
  void fill(uint8_t* out, size_t n);

 private:
  uint64_t state_;
};

struct CaseShape {
  std::string name;
  int64_t archiveBytes = 0;  // total length of Data.qpk, index and member data
  int32_t records = 0;       // E
  int32_t members = 0;       // N, each the name of a distinct record
  int64_t payloadBytes = 0;  // M
  uint64_t seed = 1;
};

// The name of record k of an archive made from seed: folders, some of them with
// double-byte (code page 936) names, and a number that keeps every name distinct.
Text recordName(uint64_t seed, int32_t k);

// The records the patch replaces, in manifest order (a shuffle: authoring tools do not
// keep the archive's order), chosen uniformly from the whole index.
std::vector<int32_t> patchMembers(const CaseShape& shape);

// Writes folder/Data.qpk (flushed to disk) and folder/New.patch. False with a message
// when a file could not be written or the case does not fit (the index must fit in the
// archive, the payload must hold one byte per member).
bool generateCase(const CaseShape& shape, const std::string& folder, std::string* error);

}  // namespace vardelm::bench
