// vpatch's exit codes; scripts rely on them.
#pragma once

#include "core/install_outcome.h"

namespace vardelm::cli {

enum ExitCode : int {
  kExitInstalled = 0,         // every member installed (or the command worked)
  kExitPartlyInstalled = 1,   // installed, some members missing from the archive
  kExitUsage = 2,             // bad arguments or input
  kExitPatchUnreadable = 3,   // the patch did not open or is not a patch
  kExitArchiveNotOpened = 4,  // Data.qpk did not open
  kExitArchiveWrite = 5,      // Data.qpk could not be written, or is too large
  kExitOutputWrite = 6,       // vpatch pack could not write its patch (left as it was)
  kExitAnotherInstall = 7,    // another install holds Data.qpk's lock; nothing written
};

inline int exitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Installed:
      return kExitInstalled;
    case Outcome::PartlyInstalled:
      return kExitPartlyInstalled;
    case Outcome::PatchUnreadable:
      return kExitPatchUnreadable;
    case Outcome::ArchiveNotOpened:
      return kExitArchiveNotOpened;
    case Outcome::AnotherInstall:
      return kExitAnotherInstall;
    case Outcome::ArchiveTooLarge:
    case Outcome::PayloadWriteFailed:
    case Outcome::RecordWriteFailed:
      return kExitArchiveWrite;
  }
  return kExitUsage;
}

}  // namespace vardelm::cli
