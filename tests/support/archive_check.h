// What an archive may look like after an install that was failed, killed or cut short,
// judged against the archive before it and the patch. The expected rewrites come from
// a plain scan of the index that owes nothing to the installer's own lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/format/patch_file.h"
#include "core/install/install_result.h"
#include "core/text/bytes.h"

namespace vardelm::test {

struct ExpectedRewrite {
  int64_t record;  // counted from 0
  Bytes before;    // the record's 12 bytes before the install
  Bytes after;     // and after it: L + payloadOffset, valueA, valueB
  int32_t payloadOffset;
};

// The records an install of package into archive rewrites, in index order.
std::vector<ExpectedRewrite> expectedRewrites(const Bytes& archive, const PatchPackage& package);

// The archive as a complete install leaves it; unchanged when no record is rewritten
// (an install that installs nothing writes nothing). Not for an archive that holds the
// patch already, which the install also leaves as it is.
Bytes fullyPatched(const Bytes& archive, const PatchPackage& package);

// Whether the archive holds the patch already, by a plain look: a payload, every record
// the install would rewrite holding B + its entry's offset (mod 2^32) and the entry's
// values for one B, and the payload's bytes at B.
bool holdsPatch(const Bytes& archive, const PatchPackage& package);

// What installing package again without faults into what a run left ends with: it
// completes an install left half done, then installs the patch; or finds it installed
// already (the run, or its completion, installed it whole), or finds no member.
struct SecondInstall {
  InstallStatus status;
  Bytes archive;
};
SecondInstall expectedSecondInstall(const Bytes& after, const PatchPackage& package);

enum class ArchiveState {
  Original,        // byte for byte as before
  PayloadPartial,  // as before, plus the first bytes of the payload (not all of it)
  PayloadOnly,     // as before, plus the whole payload; no record rewritten yet
  Rewriting,       // the whole payload, and the first k (not all) matched records rewritten
  Patched,         // as a complete install leaves it
  Damaged,         // none of the above
};
const char* stateName(ArchiveState state);

struct Verdict {
  ArchiveState state = ArchiveState::Damaged;
  size_t rewritten = 0;  // records rewritten, a prefix of the expected ones
  size_t expected = 0;   // records a complete install rewrites
  std::string problem;   // for Damaged: the first thing found wrong
};

// Classifies after against original and package. Every rewritten record is also
// checked to point inside the file at the payload's bytes.
Verdict classify(const Bytes& original, const PatchPackage& package, const Bytes& after);

// Whether an install's result and the archive it left agree with each other and with
// the rules, whatever faults it met: empty when they do, else what is wrong. A null
// result stands for a patch that could not be read. cutBackFailed allows an append or
// journal that failed and could not be cut back (its truncation failed too). A failed
// record write must leave a journal that completes the install. A patch with an empty
// manifest is installed by writing nothing.
std::string checkOutcome(const Bytes& original, const PatchPackage& package,
                         const std::optional<InstallResult>& result, const Bytes& after,
                         bool cutBackFailed);

// After a power cut that kept or dropped each sector whole (none scrambled): every
// matched record holds its old field, its new one, or, where the field crosses a
// boundary of sectors of sectorSize bytes, old bytes in one sector and new in the other;
// any record holding a new byte has the whole payload behind it; nothing else of the
// original changed. Empty when so, else what is wrong; *torn counts the torn fields.
std::string checkAfterPowerCut(const Bytes& original, const PatchPackage& package,
                               const Bytes& after, int64_t sectorSize, int64_t* torn);

// An archive after an install was failed, killed or cut off and any interrupted install
// was then completed: all of the install or none of it.
enum class Whole {
  Original,  // the original's first L bytes unchanged (an unreferenced tail is allowed)
  Patched,   // exactly as a complete install leaves it
  Mixed,     // neither: some of the install, or damage
};
const char* wholeName(Whole whole);
struct WholeVerdict {
  Whole state = Whole::Mixed;
  std::string problem;  // for Mixed
};
WholeVerdict allOrNothing(const Bytes& original, const PatchPackage& package, const Bytes& after);

// What completing an interrupted install (the core's recovery, in memory, without faults)
// makes of an archive; the archive itself when none is pending.
Bytes recovered(const Bytes& archive);

// The records of an archive image, decoded as the installer reads them: only those
// whose name and 12-byte field lie wholly inside it.
struct IndexRecord {
  std::string name;
  uint32_t dataOffset;
  int32_t valueA;
  int32_t valueB;
};
std::vector<IndexRecord> decodeIndex(const Bytes& archive);

// How many of an archive's records have a 12-byte field that crosses a boundary of
// sectors of the given size, so that a power cut can leave it half written.
int64_t fieldsStraddling(int64_t recordCount, int64_t sectorSize);

}  // namespace vardelm::test
