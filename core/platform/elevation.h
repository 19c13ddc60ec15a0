// Whether this process could be started again with rights it lacks now. On Windows a
// member of Administrators runs with a filtered token until it asks (UAC); a denied
// write may then succeed elevated. POSIX has no such offer.
#pragma once

namespace vardelm {

// True when the process runs without elevation and the system could grant it
// (TokenElevation reports it unelevated). False when elevated, and always on POSIX.
bool canElevate();

}  // namespace vardelm
