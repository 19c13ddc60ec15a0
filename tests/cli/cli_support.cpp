#include "tests/cli/cli_support.h"

#include <filesystem>
#include <stdexcept>

#include "cli/terminal.h"
#include "core/platform/file_system.h"

namespace vardelm::test {

std::string term(const std::string& cp936) {
  std::string text = cp936;
  // Searching again from the start ends because a separator put in place of "{/}" cannot form the
  // marker anew.
  for (size_t at; (at = text.find("{/}")) != std::string::npos;)
    text.replace(at, 3, std::string(1, kPathSeparator));
  return cli::forTerminal(text);
}

void writeLocalFile(const std::string& path, const Bytes& bytes) {
  const auto file = platformFileSystem().create(path);
  if (!file || !file->write(0, bytes.data(), bytes.size()))
    throw std::runtime_error("cannot write " + path);
}

std::vector<TestRecord> sampleRecords() {
  return {
      {"data\\ui\\title.dds", 1000, 11, 12},
      {"data\\map\\村庄.map", 2000, 21, 22},
      {"data\\sound\\theme.ogg", 3000, 31, 32},
      {"data\\text\\strings.txt", 4000, 41, 42},
  };
}

CaseFolder::CaseFolder() {
  namespace fs = std::filesystem;
  fs::create_directories(dir_.path() / "game");
  fs::create_directories(dir_.path() / "short");
  writeFile(path("game/Data.qpk"), archiveBytes(sampleRecords(), Bytes(500, 0x5A)));
  writeFile(path("short/Data.qpk"), archiveBytes(5, {{"one", 1, 2, 3}, {"two", 4, 5, 6}}, Bytes()));

  writeFile(path("a.bin"), "abc");
  writeFile(path("empty.bin"), Bytes());
  writeFile(path("zeros.bin"), Bytes{0, 0, 0x1A, 0});
  writeFile(path("title.dds"), "NEW TITLE");

  // "NEW TITLE" is 9 bytes, so offset 9 in the second line is where "MAP" begins.
  writeFile(path("good.patch"), patchBytes(2, toBytes("NEW TITLEMAP"),
                                           "data\\ui\\title.dds|0|111|112\r\n"
                                           "data\\map\\村庄.map|9|121|-122\r\n"));
  writeFile(path("partial.patch"), patchBytes(3, toBytes("AAABBB"),
                                              "data\\ui\\title.dds|0|1|2\r\n"
                                              "nothing.dds|3|3|4\r\n"
                                              "data\\ui\\title.dds|3|5|6\r\n"));
  writeFile(path("notpatch.bin"), "hello, this is not a patch");
  writeFile(path("negative.patch"), patchBytes(-1, Bytes(), ""));
  writeFile(path("short.patch"), patchBytes(3, toBytes("abc"), "a|0|1|2\r\n"));
  writeFile(path("threefields.patch"), patchBytes(2, toBytes("abc"), "a|0|1|2\r\nb|1|2\r\n"));
  // The payload is 3 bytes: -1 lies before it, 99 beyond it, and 3 exactly at its end.
  writeFile(path("odd.patch"), patchBytes(3, toBytes("xyz"),
                                          "line\rbreak|-1|0|0\r\n"
                                          "past|99|0|0\r\n"
                                          "end|3|0|0\r\n"));
  writeFile(path("cutline.patch"), patchBytes(1, toBytes("ab"), "data\\ui\\title.dds|0|1|14"));
  Bytes longM = patchBytes(0, toBytes("12345"), "");
  // Overwrites the payload length with 100 after patchBytes has laid out the 5 real bytes.
  storeInt32(longM.data() + 116, 100);
  writeFile(path("longm.patch"), longM);

  // Lists are UTF-8 on every platform: u8 literals stay UTF-8.
  writeFile(path("ok.lst"), std::string(u8"\xEF\xBB\xBF"
                                        u8"data\\ui\\title.dds|title.dds|111|112\r\n"
                                        u8"\r\n"
                                        u8"data\\map\\村庄.map|a.bin|121|-122\n"
                                        u8"data\\text\\strings.txt|zeros.bin|0|4294967295\n"));
  writeFile(path("badline.lst"), std::string(u8"a|a.bin|1|2\nb|a.bin|3\n"));
  // The literal is split because a hex escape takes every hex digit that follows: "\x1Ab" would be
  // read as one escape, swallowing the b.
  writeFile(path("endmark.lst"), std::string("a\x1A"
                                             "b|a.bin|1|2\n"));
  writeFile(path("emoji.lst"), std::string(u8"smile\U0001F600|a.bin|1|2\n"));
  writeFile(path("noname.lst"), std::string("a|a.bin|1|2\n|a.bin|3|4\n"));
  std::string longName;
  // 131 characters of two bytes make 262 in code page 936, just over the 260 a record's name
  // holds; 130 would fit.
  for (int k = 0; k < 131; ++k) longName += u8"村";
  writeFile(path("long.lst"), longName + "|a.bin|1|2\n");
}

VpatchRun runInCaseFolder(const std::vector<std::string>& args) {
  CaseFolder folder;
  std::vector<std::string> given;
  for (const std::string& a : args) given.push_back(term(a));
  return runVpatch(given, folder.dir().text());
}

}  // namespace vardelm::test
