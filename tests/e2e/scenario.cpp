/*
 * Builds the files an end-to-end test needs and starts the program on them. The fixture's
 * constructor lays out the scratch folders and copies the program in; a test then writes
 * Config.ini, an archive or a patch, and calls start() once what the program should find is in
 * place. The free functions work out bytes, both those a patch is made of and those an archive
 * should hold after an install.
 */
#include "tests/e2e/scenario.h"

#include <windows.h>

#include <algorithm>

#include "core/format/archive_format.h"

namespace vardelm::e2e {

std::string manifestOf(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    out += m.name + "|" + std::to_string(m.payloadOffset) + "|" + std::to_string(m.valueA) + "|" +
           std::to_string(m.valueB) + "\r\n";
  }
  return out;
}

Bytes patchOf(const std::vector<Member>& members, const Bytes& payload) {
  // The count is taken from the same list as the manifest, so the two agree.
  return test::patchBytes(static_cast<int32_t>(members.size()), payload, manifestOf(members));
}

std::string configBytes(const std::string& directory) {
  return "[目录]\r\n安装目录=" + directory + "\r\n";
}

Bytes patchedArchive(const Bytes& original, const std::map<int, Member>& rewrites,
                     const Bytes& payload) {
  Bytes out = original;
  // Taken before the payload is appended: a member at payload offset 0 must point at the old end
  // of the archive.
  const auto length = static_cast<int64_t>(original.size());
  for (const auto& [k, m] : rewrites) {
    // Skips the record's name, which an install leaves alone, to its three 32-bit values. k counts
    // from 0 and must be a record the archive has.
    uint8_t* field = out.data() + kIndexOffset + kRecordSize * k + kNameSize;
    storeInt32(field, static_cast<int32_t>(length + m.payloadOffset));
    storeInt32(field + 4, m.valueA);
    storeInt32(field + 8, m.valueB);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// /out/a.exe becomes Z:\out\a.exe; a path without a leading slash comes back unchanged.
std::string buildPath(std::string path) {
  // The build hands over paths as the build machine names them; Wine shows the build
  // machine's root as drive Z:.
  if (!path.empty() && path[0] == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return path;
}

std::string patcherPath() { return buildPath(VARDELM_PATCHER_EXE); }

std::vector<test::TestRecord> gameRecords() {
  // The order matters: tests name a record by its index, such as 4 for readme.txt.
  return {
      {"config\\startup.ini", 10000, 11, 12}, {"maps\\town.map", 20000, 21, 22},
      {"ui\\界面.png", 30000, 31, 32},        {"music\\theme.ogg", 40000, 41, 42},
      {"readme.txt", 50000, 51, 52},
  };
}

// root_ is made first because each folder lies directly in it.
EndToEnd::EndToEnd()
    : root_(scratch_.text()),
      programDir_(makeFolder(root_ + "\\补丁工具")),
      gameDir_(makeFolder(root_ + "\\游戏 Vardelm")),
      downloadsDir_(makeFolder(root_ + "\\下载")) {
  useProgramName(exeName_);
}

void EndToEnd::useProgramName(const std::string& name) {
  // Set before the copy, since exePath() is built from it.
  exeName_ = name;
  const std::string source = patcherPath();
  if (!CopyFileW(wide(source).c_str(), wide(exePath()).c_str(), FALSE)) {
    throw DriverError("cannot copy " + utf8(source) + " to " + utf8(exePath()) + " (error " +
                      std::to_string(GetLastError()) + ")");
  }
}

void EndToEnd::remember(const std::string& directory) {
  test::writeFile(configPath(), configBytes(directory));
}

Bytes EndToEnd::writeArchive(const std::vector<test::TestRecord>& records) {
  Bytes bytes = test::archiveBytes(records, test::toBytes("member data of the game"));
  test::writeFile(archivePath(), bytes);
  return bytes;
}

std::string EndToEnd::download(const std::string& name, const Bytes& bytes) {
  const std::string path = downloadsDir_ + "\\" + name;
  test::writeFile(path, bytes);
  return path;
}

App& EndToEnd::start() { return start(L""); }

// A later start() destroys this App, so references from an earlier call must not be used after it.
App& EndToEnd::start(const std::wstring& argument) {
  app_.reset();  // one program at a time: a test may start it again
  app_ = std::make_unique<App>(exePath(), root_, argument);
  app_->window();
  return *app_;
}

std::string EndToEnd::makeFolder(const std::string& path) {
  // Makes one level only, and fails if the folder already exists.
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) {
    throw DriverError("cannot make the folder " + utf8(path) + " (error " +
                      std::to_string(GetLastError()) + ")");
  }
  return path;
}

std::vector<std::string> EndToEnd::filesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) throw DriverError("cannot list " + utf8(folder));
  do {
    const std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The system promises no order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool EndToEnd::exists(const std::string& path) {
  // True for folders too.
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace vardelm::e2e
