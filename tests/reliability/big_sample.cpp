// Writes an archive and a patch large enough for an install to take a while:
//   vardelm-big-sample GAME_DIR PATCH_FILE RECORDS ENTRIES PAYLOAD_MIB
// The archive has RECORDS records and 8 MiB of member data; the patch has ENTRIES
// entries spread evenly over the index and a payload of PAYLOAD_MIB MiB.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/fixtures.h"

int main(int argc, char** argv) {
  using namespace vardelm::test;
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: vardelm-big-sample GAME_DIR PATCH_FILE RECORDS ENTRIES PAYLOAD_MIB\n");
    return 2;
  }
  try {
    const int records = std::atoi(argv[3]);
    const int entries = std::atoi(argv[4]);
    const size_t payloadSize = static_cast<size_t>(std::atoi(argv[5])) << 20;
    if (records < 1 || entries < 1 || entries > records || payloadSize == 0) return 2;
    std::vector<TestRecord> index;
    for (int k = 0; k < records; ++k)
      index.push_back({"data\\member" + std::to_string(k) + ".bin", 1000 + k, k, -k});
    vardelm::Bytes data(8u << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    writeFile(std::string(argv[1]) + "/Data.qpk", archiveBytes(index, data));

    vardelm::Bytes payload(payloadSize);
    for (size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<uint8_t>(i * 11 + (i >> 10) + 1);
    std::string manifest;
    const size_t step = static_cast<size_t>(records / entries);
    const size_t slice = payloadSize / static_cast<size_t>(entries);
    for (int j = 0; j < entries; ++j)
      manifest += "data\\member" + std::to_string(static_cast<size_t>(j) * step) + ".bin|" +
                  std::to_string(static_cast<size_t>(j) * slice) + "|" + std::to_string(j) +
                  "|7\r\n";
    writeFile(argv[2], patchBytes(entries, payload, manifest));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-big-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
