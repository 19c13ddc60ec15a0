// vpatch bundle, and a bundle through inspect and install: the same answers as its patch,
// and a damaged one refused before the archive is touched.
#include "core/format/bundle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/pe_sample.h"

namespace vardelm::test {
namespace {

// This build's version as the installer's version resource states it.
std::array<uint16_t, 4> buildVersion() {
  // The fourth number stays 0, since only three are parsed. A version text of 1.4.2 gives {1, 4,
  // 2, 0}, and a part that sscanf cannot read stays 0 too.
  std::array<uint16_t, 4> v{};
  int parts[3] = {};
  std::sscanf(VARDELM_VERSION, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
  for (int i = 0; i < 3; ++i) v[static_cast<size_t>(i)] = static_cast<uint16_t>(parts[i]);
  return v;
}

// Gives the program the form of a signed one: padding to a multiple of 8 bytes, 32 filler bytes
// where the signature would lie, and a security directory pointing at them. The filler is no real
// signature, so only a check for the signature's presence can react to it.
Bytes signedCopy(Bytes program) {
  while (program.size() % 8 != 0) program.push_back(0);
  // Taken after the padding and before the filler, so it is the filler's own start: a program of
  // 1021 bytes is padded to 1024, and the offset is 1024.
  const auto offset = static_cast<int32_t>(program.size());
  program.insert(program.end(), 32, 0x5A);
  // The security directory holds a plain file offset, then a size 4 bytes further on. Other PE
  // directories hold an address in the loaded image instead.
  storeInt32(program.data() + kPeSampleSecurityDirectory, offset);
  storeInt32(program.data() + kPeSampleSecurityDirectory + 4, 32);
  return program;
}

// googletest builds a new fixture for each test, so the files one test writes or damages never
// reach another. Commands run inside the case folder, which is why the tests can give bare file
// names.
class VpatchBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(folder_.path("QuorvelPatcher.exe"), peSampleBytes({buildVersion()}));
  }
  VpatchRun run(const std::vector<std::string>& args) {
    return runVpatch(args, folder_.dir().text());
  }
  // Names the installer outright, so the result does not depend on what lies beside the vpatch
  // under test.
  VpatchRun make(const std::string& patch, const std::string& out) {
    return run({"bundle", patch, "-o", out, "--installer", "QuorvelPatcher.exe"});
  }
  bool exists(const std::string& name) {
    return std::filesystem::exists(textPath(folder_.path(name)));
  }
  CaseFolder folder_;
};

TEST_F(VpatchBundle, InspectListsWhatItsPatchLists) {
  const VpatchRun made = make("good.patch", "b.exe");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.out.find("wrote b.exe"), std::string::npos) << made.out;
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--dir", "game"}}) {
    std::vector<std::string> ofPatch = {"inspect", "good.patch"};
    std::vector<std::string> ofBundle = {"inspect", "b.exe"};
    ofPatch.insert(ofPatch.end(), extra.begin(), extra.end());
    ofBundle.insert(ofBundle.end(), extra.begin(), extra.end());
    const VpatchRun patch = run(ofPatch);
    const VpatchRun bundle = run(ofBundle);
    EXPECT_EQ(bundle.exitCode, patch.exitCode);
    const size_t secondLine = bundle.out.find('\n') + 1;
    const size_t thirdLine = bundle.out.find('\n', secondLine) + 1;
    EXPECT_EQ(bundle.out.substr(0, 11), "Bundle     ");
    EXPECT_NE(bundle.out.find("its checksum holds"), std::string::npos);
    // The patch's own signature is no code signature: the bundle says whether it has one.
    EXPECT_EQ(bundle.out.substr(secondLine, thirdLine - secondLine), "Code sign  not signed\n");
    EXPECT_EQ(bundle.out.substr(thirdLine), patch.out);
    EXPECT_EQ(bundle.err, patch.err);

    ofPatch.push_back("--json");
    ofBundle.push_back("--json");
    auto patchJson = nlohmann::json::parse(run(ofPatch).out);
    auto bundleJson = nlohmann::json::parse(run(ofBundle).out);
    EXPECT_EQ(bundleJson["bundle"]["checksumHolds"], true);
    EXPECT_EQ(bundleJson["bundle"]["codeSigned"], false);
    EXPECT_EQ(bundleJson["bundle"]["patchLength"],
              std::filesystem::file_size(textPath(folder_.path("good.patch"))));
    bundleJson.erase("bundle");
    EXPECT_EQ(bundleJson, patchJson);
  }
}

TEST_F(VpatchBundle, InstallGivesTheArchiveItsPatchGives) {
  ASSERT_EQ(make("good.patch", "b.exe").exitCode, 0);
  // Installing rewrites Data.qpk, so each install needs its own archive in the same starting
  // state.
  std::filesystem::copy(textPath(folder_.path("game")), textPath(folder_.path("game2")));
  const VpatchRun fromPatch = run({"install", "--dir", "game", "good.patch"});
  const VpatchRun fromBundle = run({"install", "--dir", "game2", "b.exe"});
  EXPECT_EQ(fromBundle.exitCode, fromPatch.exitCode);
  // Equal exit codes alone would also hold if both installs failed.
  EXPECT_EQ(fromBundle.exitCode, 0) << fromBundle.err;
  EXPECT_EQ(fromBundle.out, fromPatch.out);
  EXPECT_EQ(readFile(folder_.path("game2/Data.qpk")), readFile(folder_.path("game/Data.qpk")));
}

TEST_F(VpatchBundle, ADamagedBundleIsRefusedAndTheArchiveUntouched) {
  ASSERT_EQ(make("good.patch", "b.exe").exitCode, 0);
  const Bytes whole = readFile(folder_.path("b.exe"));
  const Bytes archive = readFile(folder_.path("game/Data.qpk"));
  Bytes flipped = whole;
  // One changed bit, 20 bytes ahead of the footer's length counted from the end, leaves the size
  // as it was, so only the checksum can tell. at() throws if the bundle were too short for this
  // position.
  flipped.at(whole.size() - kBundleFooterSize - 20) ^= 0x01;
  writeFile(folder_.path("flipped.exe"), flipped);
  // Losing the last 7 bytes leaves no whole footer at the end of the file.
  writeFile(folder_.path("cut.exe"), Bytes(whole.begin(), whole.end() - 7));
  struct Case {
    const char* file;
    const char* reason;
  };
  for (const Case& c : {Case{"flipped.exe", "does not match its checksum"},
                        Case{"cut.exe", "a bundle cut short or damaged"}}) {
    SCOPED_TRACE(c.file);
    for (const char* command : {"inspect", "install"}) {
      const VpatchRun r = run({command, "--dir", "game", c.file});
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(term("打开补丁失败")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("download it again"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(folder_.path("game/Data.qpk")), archive);
  }
}

// Signed after it was made (the certificate table after its footer), a bundle says so,
// and that vpatch does not verify the signature; the patch's header line stays its own.
TEST_F(VpatchBundle, InspectSaysWhetherItCarriesACodeSignature) {
  ASSERT_EQ(make("good.patch", "b.exe").exitCode, 0);
  writeFile(folder_.path("signed.exe"), signedCopy(readFile(folder_.path("b.exe"))));
  const VpatchRun text = run({"inspect", "signed.exe"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("\nCode sign  signed, not verified here\n"
                          "Header     the patch's signature (112 bytes) is valid\n"),
            std::string::npos)
      << text.out;
  const VpatchRun json = run({"inspect", "--json", "signed.exe"});
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["bundle"]["codeSigned"], true);
  EXPECT_EQ(doc["signature"], true);
}

// Cut inside its program part, a bundle is told as cut short, not as a file without the
// patch's signature.
TEST_F(VpatchBundle, ABundleCutInsideItsProgramIsCutShort) {
  ASSERT_EQ(make("good.patch", "b.exe").exitCode, 0);
  Bytes cut = readFile(folder_.path("b.exe"));
  cut.resize(0x300);
  writeFile(folder_.path("cut.exe"), cut);
  for (const char* command : {"inspect", "unpack"}) {
    std::vector<std::string> args = {command, "cut.exe"};
    if (std::string(command) == "unpack") args.insert(args.end(), {"-o", "out"});
    const VpatchRun r = run(args);
    EXPECT_EQ(r.exitCode, 3) << command;
    EXPECT_NE(r.err.find("cut short inside its program part"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("patch signature"), std::string::npos) << r.err;
  }
}

// Windows starts a program by its extension: a bundle named otherwise is made, with a
// warning that a double-click will not start it.
TEST_F(VpatchBundle, ANameWithoutExeIsWarnedOf) {
  const VpatchRun plain = make("good.patch", "b.EXE");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  const VpatchRun odd = make("good.patch", "b.bin");
  ASSERT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_EQ(odd.err,
            "vpatch bundle: warning: \"b.bin\" does not end in .exe: Windows will not start it "
            "by a double-click; name it NAME.exe for players\n");
  EXPECT_TRUE(exists("b.bin"));
}

TEST_F(VpatchBundle, RefusalsWriteNothing) {
  ASSERT_EQ(make("good.patch", "made.exe").exitCode, 0);
  writeFile(folder_.path("vpatch-like.exe"),
            peSampleBytes({buildVersion(), "vpatch.exe", true, false}));
  std::array<uint16_t, 4> other = buildVersion();
  ++other[1];
  writeFile(folder_.path("other.exe"), peSampleBytes({other}));
  writeFile(folder_.path("signed.exe"), signedCopy(peSampleBytes({buildVersion()})));
  writeFile(folder_.path("existing.exe"), toBytes("keep me"));
  struct Case {
    const char* title;
    std::vector<std::string> args;
    std::string errHas;
    const char* untouched;  // a file that must keep its bytes, or null
  };
  const std::vector<Case> cases = {
      {"a patch that does not read",
       {"bundle", "notpatch.bin", "-o", "x.exe", "--installer", "QuorvelPatcher.exe"},
       "does not start with the patch signature",
       nullptr},
      {"a bundle as its patch",
       {"bundle", "made.exe", "-o", "x.exe", "--installer", "QuorvelPatcher.exe"},
       "\"made.exe\" does not start with the patch signature",
       nullptr},
      {"a cut patch",
       {"bundle", "longm.patch", "-o", "x.exe", "--installer", "QuorvelPatcher.exe"},
       "it was cut",
       nullptr},
      {"an installer that is no program",
       {"bundle", "good.patch", "-o", "x.exe", "--installer", "a.bin"},
       "is not a Windows program",
       nullptr},
      {"another program",
       {"bundle", "good.patch", "-o", "x.exe", "--installer", "vpatch-like.exe"},
       "is not QuorvelPatcher.exe",
       nullptr},
      {"another version",
       {"bundle", "good.patch", "-o", "x.exe", "--installer", "other.exe"},
       "not this vpatch's",
       nullptr},
      {"a bundle as installer",
       {"bundle", "good.patch", "-o", "x.exe", "--installer", "made.exe"},
       "already carries a bundle",
       "made.exe"},
      {"a signed installer",
       {"bundle", "good.patch", "-o", "x.exe", "--installer", "signed.exe"},
       "is signed",
       "signed.exe"},
      {"the output is the patch",
       {"bundle", "good.patch", "-o", "good.patch", "--installer", "QuorvelPatcher.exe", "--force"},
       "is the input",
       "good.patch"},
      {"the output is the installer, spelled otherwise",
       {"bundle", "good.patch", "-o", "./QuorvelPatcher.exe", "--installer", "QuorvelPatcher.exe",
        "--force"},
       "is the input",
       "QuorvelPatcher.exe"},
      {"an existing output",
       {"bundle", "good.patch", "-o", "existing.exe", "--installer", "QuorvelPatcher.exe"},
       "give --force",
       "existing.exe"},
      // inspect and every install refuse it: players would read 打开补丁失败.
      {"a patch whose data holds the journal's mark",
       {"bundle", "marked.patch", "-o", "x.exe", "--installer", "QuorvelPatcher.exe"},
       "\"marked.patch\": the patch's data holds the mark of the installer's journal (QPKJRNL2)",
       "marked.patch"},
  };
  writeFile(folder_.path("marked.patch"),
            patchBytes(1, toBytes("data QPKJRNL2 data"), "title.dds|0|1|2\r\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes before = c.untouched ? readFile(folder_.path(c.untouched)) : Bytes();
    const VpatchRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("x.exe"));
    if (c.untouched) {
      EXPECT_EQ(readFile(folder_.path(c.untouched)), before);
    }
  }
  // Nothing but what the folder held is left, no temporary file either.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder_.dir().path()))
    files += e.path().filename().string().rfind("~vp", 0) == 0 ? 100u : 1u;
  EXPECT_LT(files, 100u);

  const VpatchRun forced = run(
      {"bundle", "good.patch", "-o", "existing.exe", "--installer", "QuorvelPatcher.exe", "-f"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(readFile(folder_.path("existing.exe")), readFile(folder_.path("made.exe")));
}

// A FIFO or a device at the output is never replaced, --force or not, and one that was
// there all along is not told as made while the bundle was written.
TEST_F(VpatchBundle, AnOutputThatIsNoRegularFileIsNeverReplaced) {
  std::vector<std::string> targets = {kNullDevice};
  if (makeFifo(folder_.path("fifo.exe"))) targets.push_back("fifo.exe");
  for (const std::string& target : targets) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(target + (force ? ", --force" : ""));
      std::vector<std::string> args = {"bundle", "good.patch",  "-o",
                                       target,   "--installer", "QuorvelPatcher.exe"};
      if (force) args.push_back("--force");
      const VpatchRun r = run(args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vpatch bundle: " + target + ": is not a regular file; nothing written\n");
    }
  }
  if (targets.size() > 1) {
    EXPECT_TRUE(std::filesystem::is_fifo(folder_.dir().path() / "fifo.exe"));
  }
  for (const auto& e : std::filesystem::directory_iterator(folder_.dir().path()))
    EXPECT_NE(e.path().filename().string().rfind("~vp", 0), 0u) << e.path();
}

// A symbolic link at the output is a file there: without --force it exists, with it the
// link itself is replaced, never the file it points at (natively only: Windows lets only
// administrators make one).
TEST_F(VpatchBundle, ASymbolicLinkOutputIsReplacedItselfOnlyWithForce) {
  if (kPathSeparator != '/') GTEST_SKIP() << "symbolic links need privileges on Windows";
  ASSERT_EQ(make("good.patch", "made.exe").exitCode, 0);
  writeFile(folder_.path("theirs.exe"), toBytes("theirs"));
  std::filesystem::create_symlink("theirs.exe", folder_.dir().path() / "sym.exe");
  std::filesystem::create_symlink("nothing.exe", folder_.dir().path() / "dangling.exe");
  for (const char* link : {"sym.exe", "dangling.exe"}) {
    SCOPED_TRACE(link);
    const VpatchRun refused = make("good.patch", link);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "vpatch bundle: \"" + std::string(link) +
                               "\" exists; give --force to replace it; nothing written\n");
    EXPECT_TRUE(std::filesystem::is_symlink(folder_.dir().path() / link));
    const VpatchRun replaced =
        run({"bundle", "good.patch", "-o", link, "--installer", "QuorvelPatcher.exe", "-f"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_FALSE(std::filesystem::is_symlink(folder_.dir().path() / link));
    EXPECT_EQ(readFile(folder_.path(link)), readFile(folder_.path("made.exe")));
  }
  EXPECT_EQ(readFile(folder_.path("theirs.exe")), toBytes("theirs"));
  EXPECT_FALSE(exists("nothing.exe"));
}

TEST_F(VpatchBundle, TheDefaultInstallerIsTheOneBesideVpatch) {
  const VpatchRun r = run({"bundle", "good.patch", "-o", "x.exe"});
#ifdef _WIN32
  // The build puts QuorvelPatcher.exe beside vpatch.exe, as the release zip does.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(run({"install", "--dir", "game", "x.exe"}).exitCode, 0);
#else
  // The fixture's QuorvelPatcher.exe lies in the folder the command runs in, so this refusal also
  // shows that the current folder is not searched for a default.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("QuorvelPatcher.exe: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("give --installer FILE"), std::string::npos) << r.err;
#endif
}

}  // namespace
}  // namespace vardelm::test
