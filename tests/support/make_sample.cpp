// Writes a small sample game folder (Data.qpk) and a matching patch, for the demo and
// for trying the program by hand:  vardelm-sample GAME_DIR PATCH_FILE
#include <cstdio>
#include <exception>

#include "tests/support/fixtures.h"

int main(int argc, char** argv) {
  using namespace vardelm::test;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vardelm-sample GAME_DIR PATCH_FILE\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    // Names are code page 936: the source is compiled to it.
    const std::vector<TestRecord> records = {
        {"data\\ui\\title.dds", 1000, 11, 12},
        {"data\\map\\村庄.map", 2000, 21, 22},
        {"data\\sound\\theme.ogg", 3000, 31, 32},
        {"data\\text\\strings.txt", 4000, 41, 42},
    };
    writeFile(dir + "/Data.qpk", archiveBytes(records, vardelm::Bytes(5000, 0x5A)));
    const std::string payload = "NEW-TITLE-IMAGE|NEW-VILLAGE-MAP|NEW-STRINGS";
    const std::string manifest =
        "data\\ui\\title.dds|0|111|112\r\n"
        "data\\map\\村庄.map|16|121|122\r\n"
        "data\\text\\strings.txt|32|141|142\r\n";
    writeFile(argv[2], patchBytes(3, toBytes(payload), manifest));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
