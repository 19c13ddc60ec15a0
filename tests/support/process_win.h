// The Windows backend's record of a started program, for a driver that needs the
// process's handle itself (to read its memory, say).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tests/support/process.h"

namespace vardelm::test {

struct Process::Native {
  PROCESS_INFORMATION info{};
  // Ends the program with the test program, even when the test dies.
  HANDLE job = nullptr;
  std::string failure;
  std::optional<DWORD> exitCode;  // once it has ended
};

inline HANDLE processHandle(const Process& process) { return process.native().info.hProcess; }

}  // namespace vardelm::test
