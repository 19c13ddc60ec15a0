// POSIX: a denied file stays denied; the user changes its owner or mode, or runs the
// command as another user, which is not the program's to offer.
#include "core/platform/elevation.h"

namespace vardelm {

bool canElevate() { return false; }

}  // namespace vardelm
