// The release zip: its entries as the zip's headers hold them, the folder it unpacks to
// (the test command unpacks it first, see CMakeLists.txt), and the programs run from
// that folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/text/wide_text_win.h"
#include "tests/e2e/app_driver.h"
#include "tests/release/release_names.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace vardelm::release {
namespace {

// 使用说明.txt in UTF-8, byte by byte: the name Explorer must show on any Windows.
const std::string kGuideUtf8 =
    "\xE4\xBD\xBF\xE7\x94\xA8\xE8\xAF\xB4\xE6\x98\x8E"
    ".txt";
const std::wstring kGuideName = L"\x4F7F\x7528\x8BF4\x660E.txt";
constexpr uint16_t kUtf8NameFlag = 1u << 11;

// A build-tree path as Windows names it (the tree is on drive Z: under Wine).
std::wstring windowsPath(std::wstring path) {
  if (!path.empty() && path[0] == L'/') {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    path = L"Z:" + path;
  }
  return path;
}

const std::wstring kZip = windowsPath(L"" VARDELM_RELEASE_ZIP);
const std::wstring kUnpacked = windowsPath(L"" VARDELM_RELEASE_UNPACKED) + L"\\" +
                               std::wstring(kFolder.begin(), kFolder.end());

std::string readAll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(file);
  return bytes;
}

uint32_t le(const std::string& b, size_t at, int size) {
  uint32_t v = 0;
  for (size_t i = static_cast<size_t>(size); i-- > 0;)
    v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// One entry as both of the zip's headers for it state it.
struct ZipEntry {
  std::string centralName, localName;
  uint16_t centralFlags = 0, localFlags = 0;
};

// The entries of a zip without comment, from its central directory.
std::vector<ZipEntry> zipEntries(const std::string& zip) {
  std::vector<ZipEntry> entries;
  if (zip.size() < 22 || le(zip, zip.size() - 22, 4) != 0x06054B50) return entries;
  const size_t end = zip.size() - 22;
  const uint32_t count = le(zip, end + 10, 2);
  size_t at = le(zip, end + 16, 4);
  for (uint32_t i = 0; i < count; ++i) {
    if (le(zip, at, 4) != 0x02014B50) break;
    ZipEntry e;
    e.centralFlags = static_cast<uint16_t>(le(zip, at + 8, 2));
    const uint32_t nameLength = le(zip, at + 28, 2);
    e.centralName = zip.substr(at + 46, nameLength);
    const size_t local = le(zip, at + 42, 4);
    if (le(zip, local, 4) == 0x04034B50) {
      e.localFlags = static_cast<uint16_t>(le(zip, local + 6, 2));
      e.localName = zip.substr(local + 30, le(zip, local + 26, 2));
    }
    entries.push_back(e);
    at += 46 + nameLength + le(zip, at + 30, 2) + le(zip, at + 32, 2);
  }
  return entries;
}

// 备份Data.qpk.bat and 还原Data.qpk.bat in UTF-8, as the zip names them.
const std::string kBackupBatchUtf8 =
    u8"\u5907\u4EFD"
    "Data.qpk.bat";
const std::string kRestoreBatchUtf8 =
    u8"\u8FD8\u539F"
    "Data.qpk.bat";

TEST(ReleaseZip, HoldsTheProgramsTheBatchFilesAndTheGuideInOneFolder) {
  const std::wstring name = L"\\" + std::wstring(kFolder.begin(), kFolder.end()) + L".zip";
  ASSERT_GE(kZip.size(), name.size());
  EXPECT_EQ(kZip.substr(kZip.size() - name.size()), name);
  const std::vector<ZipEntry> entries = zipEntries(readAll(kZip));
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) {
    EXPECT_EQ(e.localName, e.centralName);
    names.push_back(e.centralName);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {kFolder + "/QuorvelPatcher.exe", kFolder + "/vpatch.exe",
                                       kFolder + "/" + kGuideUtf8, kFolder + "/" + kBackupBatchUtf8,
                                       kFolder + "/" + kRestoreBatchUtf8};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Without bit 11 an unpacker reads the name in the system's OEM code page: on Windows of
// any language it would show other characters.
TEST(ReleaseZip, TheChineseNamesAreUtf8AndMarkedSo) {
  const std::vector<ZipEntry> entries = zipEntries(readAll(kZip));
  for (const std::string& name : {kGuideUtf8, kBackupBatchUtf8, kRestoreBatchUtf8}) {
    SCOPED_TRACE(name);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) {
      return e.centralName == kFolder + "/" + name;
    });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->localName, entry->centralName);
    EXPECT_TRUE(entry->centralFlags & kUtf8NameFlag) << std::hex << entry->centralFlags;
    EXPECT_TRUE(entry->localFlags & kUtf8NameFlag) << std::hex << entry->localFlags;
  }
}

std::vector<std::wstring> filesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> releaseFiles() {
  std::vector<std::wstring> names = {L"QuorvelPatcher.exe", L"vpatch.exe", kGuideName, kBackupBatch,
                                     kRestoreBatch};
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnpackedRelease, HoldsTheFiveFilesAndTheGuideAsBuilt) {
  ASSERT_EQ(filesIn(kUnpacked), releaseFiles()) << "unpacked by the test command first?";
  const std::string guide = readAll(kUnpacked + L"\\" + kGuideName);
  EXPECT_FALSE(guide.empty());
  EXPECT_EQ(guide, readAll(windowsPath(L"" VARDELM_GUIDE_COPY)));
}

// The first line a program writes on standard output or error, without its line end.
std::string firstLineOf(const std::wstring& program, const std::string& argument) {
  const test::TempDir capture;
  const std::wstring output = capture.path().native() + L"\\output";
  test::ProgramStart start;
  start.text = test::StartText::Utf8;
  start.program = wideToUtf8(program).value_or("");
  start.args = {argument};
  start.outPath = wideToUtf8(output).value_or("");
  start.errPath = start.outPath;
  test::runToEnd(start, test::Millis(30000));
  const std::string out = readAll(output);
  return out.substr(0, out.find_first_of("\r\n"));
}

TEST(UnpackedRelease, VpatchTellsItsVersion) {
  EXPECT_EQ(firstLineOf(kUnpacked + L"\\vpatch.exe", "--version"), "vpatch " VARDELM_VERSION);
}

// The window comes up as on any first start (no game folder remembered yet) and closes;
// starting it writes nothing beside it.
TEST(UnpackedRelease, ThePatcherStartsAndCloses) {
  std::string folder(MAX_PATH * 2, '\0');
  folder.resize(
      static_cast<size_t>(WideCharToMultiByte(936, 0, kUnpacked.c_str(), -1, folder.data(),
                                              static_cast<int>(folder.size()), nullptr, nullptr)) -
      1);
  e2e::App app(folder + "\\QuorvelPatcher.exe", folder);
  EXPECT_EQ(app.editText(), "");
  EXPECT_TRUE(app.dialogs().empty());
  e2e::sendMessage(app.window(), WM_CLOSE);
  EXPECT_EQ(app.waitForExit(), 0u);
  EXPECT_EQ(filesIn(kUnpacked), releaseFiles());
}

// Both programs carry the project's version, as numbers and as text.
TEST(UnpackedRelease, BothProgramsCarryTheProjectVersion) {
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(VARDELM_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  for (const wchar_t* name : {L"QuorvelPatcher", L"vpatch"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    const std::wstring path = kUnpacked + L"\\" + name + L".exe";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    for (const wchar_t* key : {L"FileVersion", L"ProductVersion"}) {
      wchar_t* text = nullptr;
      const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + key;
      ASSERT_TRUE(
          VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
      EXPECT_EQ(std::wstring(text), L"" VARDELM_VERSION);
    }
    wchar_t* original = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\080404b0\\OriginalFilename",
                               reinterpret_cast<void**>(&original), &length));
    EXPECT_EQ(std::wstring(original), std::wstring(name) + L".exe");
  }
}

}  // namespace
}  // namespace vardelm::release
