// Stands in for the program started again elevated: writes the arguments it was given,
// one a line (code page 936 bytes as the system passed them), to the file named by
// VARDELM_ARGUMENTS_FILE, and ends.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  char file[MAX_PATH] = {};
  if (GetEnvironmentVariableA("VARDELM_ARGUMENTS_FILE", file, sizeof file) == 0) return 2;
  std::FILE* out = std::fopen(file, "wb");
  if (!out) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  return std::fclose(out) == 0 ? 0 : 1;
}
