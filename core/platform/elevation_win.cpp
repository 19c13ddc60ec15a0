#include <windows.h>

#include "core/platform/elevation.h"

namespace vardelm {

bool canElevate() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool known =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  CloseHandle(token);
  // Unknown counts as elevated: an offer that cannot help must never be made.
  return known && elevation.TokenIsElevated == 0;
}

}  // namespace vardelm
