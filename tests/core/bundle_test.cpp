#include "core/format/bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/format/checksum.h"
#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_sample.h"

namespace vardelm {

// These stand in vardelm itself, not in the unnamed namespace, so that argument-dependent lookup
// finds them when a vector of entries is compared and printed by EXPECT_EQ.
bool operator==(const PatchEntry& a, const PatchEntry& b);
std::ostream& operator<<(std::ostream& os, const PatchEntry& e);

namespace {

using test::patchBytes;
using test::peSampleBytes;
using test::readFile;
using test::TempDir;
using test::textPath;
using test::toBytes;
using test::writeFile;

// Three numbers, while a file version resource has four: a sample of version 1, 0, 0, 0 passes as
// this version and 1, 1, 0, 0 does not.
constexpr std::array<uint16_t, 3> kVersion{1, 0, 0};

std::unique_ptr<File> openRead(const std::string& path) {
  auto file = platformFileSystem().open(path, OpenMode::ReadOnly);
  EXPECT_TRUE(file) << path;
  return file;
}

// Nothing is clamped: from + n must not exceed b.size().
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Authenticode's way: the file padded with zeros to 8 bytes, the certificate table
// appended, and its offset and size in data directory 4.
Bytes signedCopy(Bytes bundle, size_t pad, uint8_t padByte = 0) {
  // The padding is the caller's choice and is not worked out from the length, so tests can also
  // ask for too much of it or for bytes other than zero.
  bundle.insert(bundle.end(), pad, padByte);
  // Taken after the padding and before the table goes in, so it is the table's own position in the
  // file.
  const auto offset = static_cast<int32_t>(bundle.size());
  // 8 + 24 = 32 bytes, and the first byte, 0x20, states that same 32. The explicit length 8 is
  // needed because the literal holds zero bytes, at which a plain C string would end.
  const Bytes table =
      toBytes(std::string("\x20\x00\x00\x00\x00\x02\x02\x00", 8) + std::string(24, '\x5A'));
  bundle.insert(bundle.end(), table.begin(), table.end());
  storeInt32(bundle.data() + test::kPeSampleSecurityDirectory, offset);
  storeInt32(bundle.data() + test::kPeSampleSecurityDirectory + 4,
             static_cast<int32_t>(table.size()));
  return bundle;
}

class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(installer_, installerBytes_);
    writeFile(patch_, patchBytes_);
  }
  // The bundle of installer_ and patch_, as writeBundle makes it.
  Bytes make() {
    auto file = openRead(installer_);
    const BundleWriteResult r =
        writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()), patch_);
    EXPECT_EQ(r.status, BundleWriteStatus::Written);
    return readFile(bundle_);
  }
  // Writes to other_, so the bundle, installer and patch on disk stay as they are. Each call
  // replaces what the call before it wrote.
  PatchSource readBack(const Bytes& bytes) {
    writeFile(other_, bytes);
    return readPatchOrBundle(other_);
  }

  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order they are declared.
  TempDir dir_;
  std::string installer_ = dir_.file("QuorvelPatcher.exe");
  std::string patch_ = dir_.file("New.patch");
  std::string bundle_ = dir_.file("bundle.exe");
  std::string other_ = dir_.file("other.exe");
  Bytes installerBytes_ = peSampleBytes({{1, 0, 0, 0}, "QuorvelPatcher.exe", true, true});
  // Two entries over 5 + 3 = 8 payload bytes: a.txt starts at offset 0, and b.txt at 5, where the
  // Bs begin.
  Bytes patchBytes_ = patchBytes(2, toBytes("AAAAABBB"), "a.txt|0|5|6\r\nb.txt|5|7|8\r\n");
};

TEST(PeImage, ReadsTheImageEndTheCertificateTableAndTheVersion) {
  TempDir dir;
  const std::string path = dir.file("p.exe");
  const Bytes plain = peSampleBytes({{1, 2, 3, 4}, "QuorvelPatcher.exe", true, false});
  writeFile(path, plain);
  // The File from openRead lives only to the end of this statement, so the same path can be
  // rewritten for the next sample.
  PeRead read = readPeImage(*openRead(path));
  ASSERT_EQ(read.status, PeStatus::Image);
  EXPECT_EQ(read.image.imageEnd, static_cast<int64_t>(plain.size()));
  EXPECT_TRUE(read.image.hasVersion);
  EXPECT_EQ(read.image.fileVersion, (std::array<uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(read.image.originalFilename, "QuorvelPatcher.exe");
  // Zero stands for a program without a certificate table; the signed copy below gives a real
  // offset.
  EXPECT_EQ(read.image.certificateOffset, 0);

  // MinGW's symbol and string tables after the sections belong to the image.
  const Bytes symbols = peSampleBytes({{1, 0, 0, 0}, "x.exe", true, true});
  writeFile(path, symbols);
  read = readPeImage(*openRead(path));
  ASSERT_EQ(read.status, PeStatus::Image);
  EXPECT_EQ(read.image.imageEnd, static_cast<int64_t>(symbols.size()));
  EXPECT_GT(read.image.imageEnd, 0x400 + 0x200);

  writeFile(path, signedCopy(plain, 0));
  read = readPeImage(*openRead(path));
  EXPECT_EQ(read.image.certificateOffset, static_cast<int64_t>(plain.size()));
  EXPECT_EQ(read.image.certificateSize, 32);

  writeFile(path, peSampleBytes({{1, 0, 0, 0}, "", false, false}));
  read = readPeImage(*openRead(path));
  ASSERT_EQ(read.status, PeStatus::Image);
  EXPECT_FALSE(read.image.hasVersion);
}

TEST(PeImage, AnythingElseIsNoImage) {
  TempDir dir;
  const std::string path = dir.file("p.exe");
  const Bytes plain = peSampleBytes();
  for (const Bytes& bytes : {Bytes{}, toBytes("MZ"), patchBytes(0, {}, "")}) {
    writeFile(path, bytes);
    EXPECT_EQ(readPeImage(*openRead(path)).status, PeStatus::NotImage) << bytes.size();
  }
  // Its headers whole, a section cut: a program cut short, which a bundle cut inside its
  // program part is.
  writeFile(path, slice(plain, 0, 0x300));
  EXPECT_EQ(readPeImage(*openRead(path)).status, PeStatus::CutShort);
}

TEST_F(Bundle, LayoutReadsBack) {
  const Bytes b = make();
  const size_t e = installerBytes_.size();
  const size_t p = patchBytes_.size();
  // The header's 40 bytes are a 16-byte mark, the patch length in 8 and its checksum in 16, hence
  // the offsets e, e + 16 and e + 24 below. The footer's 24 are a 16-byte mark and 8 bytes for e,
  // which lead a reader from the end of the file back to the header.
  ASSERT_EQ(b.size(), e + 40 + p + 24);
  EXPECT_EQ(slice(b, 0, e), installerBytes_);
  EXPECT_EQ(slice(b, e, 16), toBytes(std::string(kBundleHeaderMagic)));
  EXPECT_EQ(loadInt64(b.data() + e + 16), static_cast<int64_t>(p));
  const ChecksumBytes sum = checksumOf(patchBytes_.data(), patchBytes_.size());
  EXPECT_EQ(slice(b, e + 24, 16), Bytes(sum.begin(), sum.end()));
  EXPECT_EQ(slice(b, e + 40, p), patchBytes_);
  EXPECT_EQ(slice(b, e + 40 + p, 16), toBytes(std::string(kBundleFooterMagic)));
  EXPECT_EQ(loadInt64(b.data() + e + 40 + p + 16), static_cast<int64_t>(e));
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 3);
}

TEST_F(Bundle, ReadsAsItsPatchDoes) {
  const PatchSource source = readBack(make());
  ASSERT_EQ(source.bundle.state, BundleState::Whole);
  ASSERT_TRUE(source.patch.package);
  const auto plain = readPatch(patch_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(source.patch.package->entries, plain->entries);
  EXPECT_EQ(source.patch.entryCount, 2);
  EXPECT_EQ(source.patch.payloadLength, 8);
  EXPECT_EQ(test::payloadOf(*source.patch.package), toBytes("AAAAABBB"));
  // The offset counts from the start of the whole file: the program, 40 bytes of bundle header,
  // then the 120 bytes of the patch that come before its payload.
  EXPECT_EQ(source.patch.package->payload.offset(),
            static_cast<int64_t>(installerBytes_.size()) + 40 + 120);

  // A patch file, and a plain program, read as they always have.
  EXPECT_EQ(readBack(patchBytes_).bundle.state, BundleState::None);
  ASSERT_TRUE(readBack(patchBytes_).patch.package);
  const PatchSource program = readBack(installerBytes_);
  EXPECT_EQ(program.bundle.state, BundleState::None);
  EXPECT_EQ(program.patch.refusal, PatchRefusal::NoSignature);
}

TEST_F(Bundle, ThePatchIsReadFromItsWindowOnly) {
  // A last line of three fields: the footer after the window would give it a fourth.
  patchBytes_ = patchBytes(1, toBytes("AB"), "a.txt|0|5|");
  writeFile(patch_, patchBytes_);
  const PatchSource source = readBack(make());
  // Whole speaks of the bytes only. The checksum matches a patch that is itself malformed, so the
  // bundle's state and the patch's refusal are separate answers.
  EXPECT_EQ(source.bundle.state, BundleState::Whole);
  EXPECT_EQ(source.patch.refusal, PatchRefusal::TooFewFields);
  // And a payload is whole only within the window.
  patchBytes_ = patchBytes(0, toBytes("ABCD"), "");
  patchBytes_.resize(patchBytes_.size() - 2);  // M = 4, two payload bytes present
  writeFile(patch_, patchBytes_);
  // The 24 footer bytes follow directly, enough to stand in for the two missing ones if the read
  // ran past the window.
  EXPECT_EQ(readBack(make()).patch.refusal, PatchRefusal::PayloadCutShort);
}

TEST_F(Bundle, DamagedBundlesAreRefused) {
  const Bytes whole = make();
  const size_t e = installerBytes_.size();
  // Every byte of the patch flipped in turn: the checksum tells.
  for (size_t at = e + 40; at < e + 40 + patchBytes_.size(); ++at) {
    Bytes b = whole;
    b[at] ^= 0x01;
    const PatchSource s = readBack(b);
    EXPECT_EQ(s.bundle.state, BundleState::ChecksumMismatch) << at;
    // This holds for the bytes of the patch's own header too: the damage is reported as the
    // bundle's, not as whatever refusal the altered patch would earn by itself.
    EXPECT_EQ(s.patch.refusal, PatchRefusal::BundleDamaged) << at;
    EXPECT_FALSE(s.patch.package);
  }
  // Cut anywhere after the header's first byte: no footer that holds.
  for (size_t n = e + 1; n < whole.size(); ++n) {
    // n begins at e + 1 because a cut at e leaves exactly the plain program, which reads as
    // BundleState::None.
    const PatchSource s = readBack(slice(whole, 0, n));
    EXPECT_EQ(s.bundle.state, BundleState::CutShort) << n;
    EXPECT_EQ(s.patch.refusal, PatchRefusal::BundleDamaged) << n;
  }
  // The footer naming another header, the header another length, a byte appended.
  Bytes b = whole;
  // The first of the eight footer bytes that hold e.
  b[whole.size() - 8] ^= 0x10;
  EXPECT_EQ(readBack(b).bundle.state, BundleState::CutShort);
  b = whole;
  // The first byte of the stored patch length: header and footer are then no longer as far apart
  // as the length says.
  b[e + 16] ^= 0x01;
  EXPECT_EQ(readBack(b).bundle.state, BundleState::CutShort);
  b = whole;
  // Even a zero is too much here. Zeros after the footer are accepted only as padding before a
  // certificate table, and this file has none.
  b.push_back(0);
  EXPECT_EQ(readBack(b).bundle.state, BundleState::CutShort);
}

TEST_F(Bundle, ASignedBundleFindsItsFooterBeforeTheCertificateTable) {
  const Bytes whole = make();
  for (size_t pad = 0; pad <= 7; ++pad) {
    // Signing a given bundle would need just one of these paddings; trying all eight covers
    // bundles of every length modulo 8.
    const PatchSource s = readBack(signedCopy(whole, pad));
    EXPECT_EQ(s.bundle.state, BundleState::Whole) << pad;
    EXPECT_TRUE(s.patch.package) << pad;
  }
  // Padding is zeros, and at most 7 bytes of it.
  EXPECT_EQ(readBack(signedCopy(whole, 3, 0x01)).bundle.state, BundleState::CutShort);
  EXPECT_EQ(readBack(signedCopy(whole, 8)).bundle.state, BundleState::CutShort);
  // Signed but damaged is still damaged.
  Bytes b = whole;
  // Inside the patch, with header and footer untouched: the footer is still found ahead of the
  // padding, and only then does the checksum fail.
  b[installerBytes_.size() + 40 + 5] ^= 0x40;
  EXPECT_EQ(readBack(signedCopy(b, 2)).bundle.state, BundleState::ChecksumMismatch);
}

TEST_F(Bundle, CarriesBundleFromTheHeadersAlone) {
  const Bytes whole = make();
  writeFile(other_, whole);
  EXPECT_TRUE(carriesBundle(other_));
  // The 40-byte header and one byte of the patch, with no footer. readPatchOrBundle calls such a
  // file cut short, yet it still counts as carrying a bundle.
  writeFile(other_, slice(whole, 0, installerBytes_.size() + 41));
  EXPECT_TRUE(carriesBundle(other_));
  EXPECT_FALSE(carriesBundle(installer_));
  EXPECT_FALSE(carriesBundle(patch_));
  // A file that does not exist gives a plain false.
  EXPECT_FALSE(carriesBundle(dir_.file("missing.exe")));
}

TEST_F(Bundle, OnlyAPlainPatcherOfThisVersionMakesABundle) {
  const Bytes plain = peSampleBytes();
  struct Case {
    const char* title;
    Bytes bytes;
    InstallerFault fault;
  };
  // Several cases have bytes after the image, and the fault must name the closest reason: a
  // certificate table is Signed, and a bundle header is HasBundle even when cut after 20 of its 40
  // bytes. Only bytes that are neither give TrailingData.
  const std::vector<Case> cases = {
      {"a plain QuorvelPatcher.exe", plain, InstallerFault::None},
      {"with MinGW's symbol tables", installerBytes_, InstallerFault::None},
      {"a patch", patchBytes_, InstallerFault::NotProgram},
      {"vpatch.exe", peSampleBytes({{1, 0, 0, 0}, "vpatch.exe", true, false}),
       InstallerFault::NotPatcher},
      {"no version resource", peSampleBytes({{1, 0, 0, 0}, "", false, false}),
       InstallerFault::NotPatcher},
      {"another version", peSampleBytes({{1, 1, 0, 0}, "QuorvelPatcher.exe", true, false}),
       InstallerFault::OtherVersion},
      {"a bundle", make(), InstallerFault::HasBundle},
      {"a bundle cut short", slice(make(), 0, installerBytes_.size() + 20),
       InstallerFault::HasBundle},
      {"signed", signedCopy(plain, 0), InstallerFault::Signed},
      {"data after the image",
       [&] {
         Bytes b = plain;
         b.push_back('x');
         return b;
       }(),
       InstallerFault::TrailingData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    writeFile(other_, c.bytes);
    PeImage image;
    FileFailure failure;
    EXPECT_EQ(checkInstaller(*openRead(other_), kVersion, &image, &failure), c.fault);
  }
}

TEST_F(Bundle, KeepingAnExistingOutputRefusesToReplaceIt) {
  // What vpatch bundle asks without --force: a file at the output by the time of the
  // move, even one made there while the bundle was written, is kept.
  writeFile(bundle_, toBytes("old"));
  auto file = openRead(installer_);
  const auto files = [&] {
    return std::distance(std::filesystem::directory_iterator(dir_.path()), {});
  };
  const auto before = files();
  BundleWriteResult r = writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()),
                                    patch_, platformFileSystem(), ExistingTarget::Keep);
  EXPECT_EQ(r.status, BundleWriteStatus::TargetExists);
  EXPECT_EQ(readFile(bundle_), toBytes("old"));
  EXPECT_EQ(files(), before);  // no temporary file left beside it
  // The same open File serves both calls: File::read takes an offset, so there is no position to
  // rewind.
  r = writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()), patch_,
                  platformFileSystem(), ExistingTarget::Replace);
  EXPECT_EQ(r.status, BundleWriteStatus::Written);
  EXPECT_EQ(readBack(readFile(bundle_)).bundle.state, BundleState::Whole);
}

// The patch's payload, as copied, is searched for the journal's mark, as pack searches
// it and the install's copy will: across the copy's 4 MiB chunks too. The header and the
// manifest may hold those bytes: the install never copies them into the archive.
TEST_F(Bundle, APayloadHoldingTheJournalsMarkIsRefused) {
  const std::string mark = "QPKJRNL2";
  const auto payloadWith = [&](size_t size, size_t at) {
    Bytes payload(size, 'p');
    std::copy(mark.begin(), mark.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
    return payload;
  };
  // The payload's byte at the copy's first chunk end (the patch's byte 4 MiB).
  const size_t chunkEnd = kSpanChunk - static_cast<size_t>(kPatchHeaderSize);
  struct Case {
    const char* title;
    Bytes patch;
    BundleWriteStatus status;
  };
  const Case cases[] = {
      {"in the payload", patchBytes(1, payloadWith(64, 10), "a|0|1|2\r\n"),
       BundleWriteStatus::PatchHoldsJournalMark},
      {"ending the payload", patchBytes(1, payloadWith(64, 56), "a|0|1|2\r\n"),
       BundleWriteStatus::PatchHoldsJournalMark},
      {"across two chunks",
       patchBytes(1, payloadWith(kSpanChunk + 64, chunkEnd - 3), "a|0|1|2\r\n"),
       BundleWriteStatus::PatchHoldsJournalMark},
      {"in the manifest", patchBytes(1, Bytes(64, 'p'), mark + "|0|1|2\r\n"),
       BundleWriteStatus::Written},
      {"from the payload's end into the manifest",
       patchBytes(1, toBytes("pppQPKJ"), "RNL2|0|1|2\r\n"), BundleWriteStatus::Written},
  };
  auto file = openRead(installer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    writeFile(patch_, c.patch);
    std::filesystem::remove(textPath(bundle_));
    const BundleWriteResult r =
        writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()), patch_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::filesystem::exists(textPath(bundle_)), c.status == BundleWriteStatus::Written);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}),
              c.status == BundleWriteStatus::Written ? 3 : 2);
  }
}

TEST_F(Bundle, AFailedWriteLeavesTheOutputAsItWas) {
  writeFile(bundle_, toBytes("old"));
  auto file = openRead(installer_);
  // A patch that does not open.
  BundleWriteResult r = writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()),
                                    dir_.file("missing.patch"));
  EXPECT_EQ(r.status, BundleWriteStatus::PatchReadFailed);
  EXPECT_EQ(readFile(bundle_), toBytes("old"));
  // An installer shorter than its stated image.
  r = writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()) + 1, patch_);
  // The stated image is one byte longer than the file, so the copy runs out before it is complete.
  EXPECT_EQ(r.status, BundleWriteStatus::InstallerReadFailed);
  EXPECT_EQ(readFile(bundle_), toBytes("old"));
  // Each write and flush failing in turn, up to the first run that fails none.
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    test::FaultFileSystem faults(platformFileSystem());
    test::FaultPlan plan;
    plan.kind = test::FaultPlan::Kind::FailOnce;
    plan.at = k;
    faults.setPlan(plan);
    // Put back in each round, because a round that succeeded has replaced it with a bundle.
    writeFile(bundle_, toBytes("old"));
    r = writeBundle(bundle_, *file, static_cast<int64_t>(installerBytes_.size()), patch_, faults);
    // The installer, the patch and the output: a failed write must remove its temporary file as
    // well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 3);
    // A failed create is tried again under another name; anything else fails the write.
    if (r.status == BundleWriteStatus::Written) {
      EXPECT_EQ(readBack(readFile(bundle_)).bundle.state, BundleState::Whole);
      // readBack() has just created other_, which would be a fourth file in the next round's
      // count.
      std::filesystem::remove(test::textPath(other_));
      // Success alone does not end the loop, since a fault in a retried step is survived. Success
      // with no fault struck means k is past the last operation: if a write made 9 of them, round
      // 10 would be the last.
      if (!faults.struck()) break;
      continue;
    }
    EXPECT_EQ(readFile(bundle_), toBytes("old"));
  }
}

}  // namespace
}  // namespace vardelm
