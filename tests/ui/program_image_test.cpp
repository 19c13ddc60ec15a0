// QuorvelPatcher.exe as built: a GUI program that runs alone, with its icon group and
// version in its resources.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The programs lie beside this test.
std::string besideThisTest(const char* name) {
  // The running test's own path, cut after its last backslash, gives the folder: "C:\b\t.exe"
  // keeps "C:\b\" and the name is appended. The current directory plays no part, so the tests can
  // be started from anywhere.
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s = path;
  return s.substr(0, s.find_last_of('\\') + 1) + name;
}

std::string programPath() { return besideThisTest("QuorvelPatcher.exe"); }

#pragma pack(push, 2)
// One entry of an icon group as it lies in a resource. The two-byte packing keeps it at 4 + 4 + 4
// + 2 = 14 bytes; default alignment would pad it to 16 and every entry after the first would be
// read from the wrong place. It ends in the id of a separate icon resource, where a .ico file has
// an offset.
struct GroupIconEntry {
  BYTE width, height, colourCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

class ProgramImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data, the program's code does not run and its imports are not loaded; only its
    // resources can be read. A failed assertion here skips the test body, but TearDown still runs,
    // hence its null check.
    module_ = LoadLibraryExA(programPath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << programPath();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Finds a resource and gives a pointer straight into the loaded module, so it is valid only
  // until TearDown frees the module, and the caller frees nothing. When the resource is missing
  // the result is null and size keeps its old value.
  const BYTE* resource(LPCSTR name, LPCSTR type, DWORD* size) {
    HRSRC found = FindResourceA(module_, name, type);
    if (!found) return nullptr;
    *size = SizeofResource(module_, found);
    return static_cast<const BYTE*>(LockResource(LoadResource(module_, found)));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ProgramImage, IconGroupHoldsSixImages) {
  DWORD size = 0;
  const BYTE* group = resource("DEFAULT_ICON", MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, &size);
  ASSERT_NE(group, nullptr);
  const auto* header = reinterpret_cast<const GroupIconHeader*>(group);
  // The count is fixed before the entries are read, and the size check then proves they all fit: 6
  // + 6 * 14 = 90 bytes at least.
  ASSERT_EQ(header->count, 6);
  ASSERT_GE(size, sizeof(GroupIconHeader) + 6 * sizeof(GroupIconEntry));
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(group + sizeof(GroupIconHeader));

  // Keyed by width and colour depth. A duplicate entry collapses in the set, so six entries that
  // repeat one pair cannot equal the wanted six.
  std::set<std::pair<int, int>> images;
  for (int i = 0; i < header->count; ++i) {
    const GroupIconEntry& e = entries[i];
    images.insert({e.width, e.bitCount});
    DWORD imageSize = 0;
    const BYTE* image =
        resource(MAKEINTRESOURCEA(e.id), MAKEINTRESOURCEA(3) /* RT_ICON */, &imageSize);
    ASSERT_NE(image, nullptr);
    const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(image);
    // An icon's bitmap header counts the colour rows and the mask rows together, so a 48 pixel
    // image states a height of 96.
    EXPECT_EQ(info->biWidth, e.width);
    EXPECT_EQ(info->biHeight, 2 * e.width) << "colour and mask";
    EXPECT_EQ(info->biBitCount, e.bitCount);
    if (e.bitCount == 32) {
      // A real picture: see-through corners, solid middle.
      const BYTE* pixels = image + info->biSize;
      const int w = e.width;
      // Rows run bottom-up with four bytes a pixel, alpha last, and a 32-bit image has no palette
      // between header and pixels. Byte 3 is therefore the alpha of the bottom-left pixel.
      EXPECT_EQ(pixels[3], 0) << "bottom-left corner";
      // For w = 16 this is pixel 8 * 16 + 8 = 136, whose alpha is byte 136 * 4 + 3 = 547.
      const BYTE middle = pixels[((w / 2) * w + w / 2) * 4 + 3];
      EXPECT_EQ(middle, 255);
    }
  }
  const std::set<std::pair<int, int>> want = {{48, 8},  {48, 32}, {32, 8},
                                              {32, 32}, {16, 8},  {16, 32}};
  EXPECT_EQ(images, want);
  // And the system can load it at both sizes the window uses.
  EXPECT_NE(LoadImageA(module_, "DEFAULT_ICON", IMAGE_ICON, 32, 32, 0), nullptr);
  EXPECT_NE(LoadImageA(module_, "DEFAULT_ICON", IMAGE_ICON, 16, 16, 0), nullptr);
}

TEST_F(ProgramImage, HasAVersion) {
  const std::string path = programPath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  // A size of 0 means that no version information could be found.
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueA gives pointers into data, not copies, so the vector must outlive fixed and
  // name.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // Only the major number is pinned; the minor and build numbers may change freely.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 1);
  char* name = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\080404b0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &length));
  EXPECT_STREQ(name, "QuorvelPatcher.exe");
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\080404b0\\ProductName",
                             reinterpret_cast<void**>(&name), &length));
  EXPECT_STREQ(name, "Quorvel补丁安装");
}

// Both programs carry the same manifest: run as the invoking user (no installer
// detection, no virtualized writes) and declared for Windows 7 to 11.
TEST(ProgramManifest, BothProgramsRunAsInvokerOnWindows7To11) {
  for (const char* program : {"QuorvelPatcher.exe", "vpatch.exe"}) {
    SCOPED_TRACE(program);
    HMODULE module = LoadLibraryExA(besideThisTest(program).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest as resource 1 of type RT_MANIFEST";
    // Resource text has no terminating zero, so its length comes from SizeofResource. The string
    // is a copy, which lets the module be freed before the checks.
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                               SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(manifest.find("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"),
              std::string::npos);
    // The match is on exact text: other spacing or attribute order in the manifest fails here even
    // if the meaning is the same.
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",     // 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",     // 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",     // 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {  // 10 and 11
      EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + os + "\"/>"), std::string::npos)
          << os;
    }
  }
}

// Both declare themselves DPI aware (the window scales its layout itself) and carry no
// activeCodePage: Wine and Windows 11 would honour one, and the programs must work
// without it, as on Windows 10 (their tests under other code pages rely on its absence).
TEST(ProgramManifest, BothProgramsAreDpiAwareAndSetNoCodePage) {
  for (const char* program : {"QuorvelPatcher.exe", "vpatch.exe"}) {
    SCOPED_TRACE(program);
    HMODULE module = LoadLibraryExA(besideThisTest(program).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest as resource 1 of type RT_MANIFEST";
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                               SizeofResource(module, found));
    FreeLibrary(module);
    const size_t settings =
        manifest.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">");
    ASSERT_NE(settings, std::string::npos);
    const size_t dpi = manifest.find(
        "<dpiAware "
        "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>");
    EXPECT_NE(dpi, std::string::npos);
    // The dpiAware element must lie inside the windowsSettings block that follows the application
    // element. Without an opening tag find gives npos, which no position exceeds, so this fails
    // too.
    EXPECT_GT(dpi, manifest.find("<windowsSettings>", settings));
    EXPECT_LT(dpi, manifest.find("</windowsSettings>", settings));
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
  }
}

// A GUI program (no console), needing no runtime DLL beside it.
TEST(ProgramHeaders, GuiSubsystemAndStaticRuntime) {
  // Mapped as an image without loading its imports. The handle is then the base address itself,
  // and each relative address in the headers can be added to it directly.
  HMODULE image = LoadLibraryExA(programPath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr);
  const auto* base = reinterpret_cast<const BYTE*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // Read with the 64-bit layout; the data directories sit elsewhere in a 32-bit program's header.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(imports.VirtualAddress, 0u);
  std::vector<std::string> dlls;
  // The import table has no count: a descriptor with a zero Name ends it.
  for (const auto* d =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    // Import names may come in any case. The cast to unsigned char is needed because tolower is
    // undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dlls.push_back(name);
  }
  // With an empty list the loop below would pass without checking anything.
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) {
    // Parts of names are matched, so versioned files such as libstdc++-6.dll are caught as well.
    EXPECT_EQ(dll.find("libstdc++"), std::string::npos) << dll;
    EXPECT_EQ(dll.find("libgcc"), std::string::npos) << dll;
    EXPECT_EQ(dll.find("winpthread"), std::string::npos) << dll;
  }
  FreeLibrary(image);
}

}  // namespace
