// What a bundle needs to know of a Windows program (a PE image), read from its bytes
// through the file seam, so it works and is tested on every platform: where the image
// ends, its certificate table (Authenticode), and its version resource.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/platform/file_system.h"

namespace vardelm {

struct PeImage {
  // Past the last section's raw data, or past the COFF symbol and string tables when
  // those come later (MinGW leaves them in). A plain program's file ends here.
  int64_t imageEnd = 0;
  // Data directory 4 (security): the certificate table's file offset and size; both 0
  // for a program that is not signed.
  int64_t certificateOffset = 0;
  int64_t certificateSize = 0;
  // The version resource's fixed file version (major, minor, patch, build) and its
  // "OriginalFilename" string (ASCII; other characters become '?'); hasVersion false and
  // the name empty when the program has none.
  bool hasVersion = false;
  std::array<uint16_t, 4> fileVersion{};
  std::string originalFilename;
};

enum class PeStatus {
  Image,
  NotImage,   // no MZ and PE signatures, or headers that do not hold together
  CutShort,   // the headers hold, but a section or the symbol tables pass the file's end
  ReadError,  // a read of the file failed
};

struct PeRead {
  PeStatus status = PeStatus::NotImage;
  PeImage image;        // for Image
  FileFailure failure;  // for ReadError
};

// Reads the headers, the section table and the version resource. Every offset the file
// states is checked against the file's size before it is followed.
PeRead readPeImage(File& file);

}  // namespace vardelm
