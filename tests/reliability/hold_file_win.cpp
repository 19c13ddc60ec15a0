// Holds a file open as another program might hold Data.qpk:
//   vardelm-hold-file PATH READY_FILE [read]
// without sharing, or with "read" for reading, shared for reading only (a running game).
// Creates READY_FILE once the file is held, then waits until it is ended.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "read") == 0)) return 2;
  const bool reader = argc == 4;
  HANDLE held = CreateFileA(argv[1], reader ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                            reader ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready =
      CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  Sleep(120000);  // the test ends this process long before
  CloseHandle(held);
  return 0;
}
