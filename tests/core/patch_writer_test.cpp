// The patch writer: names the manifest can carry, the exact bytes, members streamed from
// their files, the read-back through readPatch, and a target that is whole or untouched
// when writing fails.
#include "core/format/patch_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <set>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::TempDir;
using test::toBytes;

// The temporary file lies in the target's folder, kept byte for byte, under a 12-byte
// name of its own. On Windows the path is code page 936: 誠 is D5 5C, and its second byte
// is no separator (vpatch.exe pack 誠.patch writes beside it in the current folder).
// Natively it is UTF-8, whose bytes past a character's first are never a separator.
TEST(PatchWriter, TemporaryPathKeepsTheTargetsFolderWhole) {
  struct Case {
    const char* target;
    const char* folder;
  };
  const std::vector<Case> cases =
      kPathIsCp936 ? std::vector<Case>{{"\xD5\x5C.patch", ""},
                                       {"D:\\a\\\xD5\x5C", "D:\\a\\"},
                                       {"D:\\\xD5\x5C\\out.patch", "D:\\\xD5\x5C\\"},
                                       {"\x81\x5C/\xD5\x5C.patch", "\x81\x5C/"},
                                       {"D:\xD5\x5C.patch", "D:"}}
                   : std::vector<Case>{{"\xE8\xAA\xA0.patch", ""},
                                       {"/tmp/\xE8\xAA\xA0/out.patch", "/tmp/\xE8\xAA\xA0/"},
                                       {"out/\xE4\xB8\xAD", "out/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const PlatformPath temporary = temporaryPathBeside(c.target, 0);
    const std::string folder = c.folder;
    ASSERT_EQ(temporary.size(), folder.size() + 12) << temporary;
    EXPECT_EQ(temporary.substr(0, folder.size()), folder);
    EXPECT_EQ(temporary.substr(folder.size(), 3), "~vp");
    EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
  }
}

struct FaultCase {
  const char* title;
  std::string name;
  NameFault fault;
};

TEST(PatchWriter, NameFaultsFollowTheReadersRules) {
  const FaultCase cases[] = {
      {"plain", "data\\ui\\title.dds", NameFault::None},
      {"empty", "", NameFault::None},
      {"double-byte", "村庄.map", NameFault::None},
      {"亅 ends in 0x7C", "\x81\x7C.txt", NameFault::None},
      {"0x1A as a second byte", "\x81\x1A", NameFault::None},
      {"CR as a second byte, then LF", "\x81\r\n", NameFault::None},
      {"lone CR", "a\rb", NameFault::None},
      {"lone LF", "a\nb", NameFault::None},
      {"separator", "a|b", NameFault::Separator},
      {"CR LF", "a\r\nb", NameFault::LineBreak},
      {"0x1A", "a\x1A", NameFault::EndMark},
      {"zero", std::string("a\0b", 3), NameFault::ZeroByte},
      {"zero after a lead byte", std::string("\x81\0", 2), NameFault::ZeroByte},
      {"cut lead byte", "ab\xB4", NameFault::CutCharacter},
      {"euro is one lead byte in code page 936", "\x80", NameFault::CutCharacter},
  };
  for (const FaultCase& c : cases) EXPECT_EQ(manifestNameFault(c.name), c.fault) << c.title;
}

// Members whose data is written to files in a folder of their own, as pack gets them.
class Members {
 public:
  struct Given {
    std::string name;
    Bytes data;
    int32_t valueA;
    int32_t valueB;
  };
  explicit Members(const std::vector<Given>& given) {
    for (size_t j = 0; j < given.size(); ++j) {
      const std::string file = dir_.file("member" + std::to_string(j));
      test::writeFile(file, given[j].data);
      list_.push_back({given[j].name, file, static_cast<int64_t>(given[j].data.size()),
                       given[j].valueA, given[j].valueB});
      payload_.insert(payload_.end(), given[j].data.begin(), given[j].data.end());
    }
  }
  const std::vector<PackMember>& list() const { return list_; }
  std::vector<PackMember>& list() { return list_; }
  const Bytes& payload() const { return payload_; }

 private:
  TempDir dir_;
  std::vector<PackMember> list_;
  Bytes payload_;
};

TEST(PatchWriter, BytesAreSignatureCountsPayloadAndManifest) {
  TempDir dir;
  const Members members({{"a.txt", toBytes("hello"), 5, 6}, {"b.txt", toBytes("xyz"), 7, 8}});
  ASSERT_EQ(writePatchFile(dir.file("p.patch"), members.list()).status, WriteStatus::Written);
  EXPECT_EQ(test::readFile(dir.file("p.patch")),
            test::patchBytes(2, toBytes("helloxyz"), "a.txt|0|5|6\r\nb.txt|5|7|8\r\n"));
}

TEST(PatchWriter, MembersLieBackToBackInTheGivenOrder) {
  const Members members({{"x", toBytes("12"), 0, 0},
                         {"empty", Bytes(), 0, 0},
                         {"x", toBytes("345"), 0, 0},
                         {"y", Bytes{0, 0, 1}, 0, 0}});
  const auto entries = entriesOf(members.list());
  ASSERT_TRUE(entries);
  std::vector<int32_t> offsets;
  for (const PatchEntry& e : *entries) offsets.push_back(e.payloadOffset);
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 2, 2, 5}));
  TempDir dir;
  ASSERT_EQ(writePatchFile(dir.file("p.patch"), members.list()).status, WriteStatus::Written);
  const auto back = readPatch(dir.file("p.patch"));
  ASSERT_TRUE(back);
  EXPECT_EQ(test::payloadOf(*back), (Bytes{'1', '2', '3', '4', '5', 0, 0, 1}));
}

// Sizes alone decide: members that add up to more than a payload can carry are refused
// before any file is opened (these files do not exist).
TEST(PatchWriter, MembersTooLargeTogetherAreRefusedBySizeAlone) {
  const std::vector<PackMember> members = {{"a", "/nonexistent/a", int64_t{1100} << 20, 0, 0},
                                           {"b", "/nonexistent/b", int64_t{1100} << 20, 0, 0}};
  EXPECT_FALSE(entriesOf(members));
  TempDir dir;
  EXPECT_EQ(writePatchFile(dir.file("p.patch"), members).status, WriteStatus::TooLarge);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const std::vector<PackMember> fits = {{"a", "/nonexistent/a", kMaxPayloadLength, 0, 0}};
  EXPECT_TRUE(entriesOf(fits));
}

// A member larger than any buffer is copied in chunks and read back whole.
TEST(PatchWriter, AMemberLargerThanAChunkIsWrittenByteForByte) {
  Bytes big(2 * kSpanChunk + 12345);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  const Members members({{"small", toBytes("head"), 1, 2}, {"big", big, 3, 4}});
  TempDir dir;
  ASSERT_EQ(writePatchFile(dir.file("p.patch"), members.list()).status, WriteStatus::Written);
  EXPECT_EQ(test::readFile(dir.file("p.patch")),
            test::patchBytes(2, members.payload(), "small|0|1|2\r\nbig|4|3|4\r\n"));
}

// A member's file that is gone, or shorter than its size taken earlier (changed by
// another program meanwhile): nothing is written, the target stays as it was.
TEST(PatchWriter, AMemberThatCannotBeReadWholeWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(std::vector<PackMember>&)> change;
    WriteStatus status;
  };
  const Case cases[] = {
      {"gone", [](std::vector<PackMember>& m) { std::filesystem::remove(m[1].file); },
       WriteStatus::MemberReadFailed},
      {"shorter than its size", [](std::vector<PackMember>& m) { m[1].size += 10; },
       WriteStatus::MemberShrank},
      // Grown since it was sized: its copy would be cut to the old size without a word.
      {"longer than its size", [](std::vector<PackMember>& m) { m[1].size -= 10; },
       WriteStatus::MemberGrew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Members members({{"a", toBytes("aaaa"), 0, 0}, {"b", Bytes(kSpanChunk + 5, 'b'), 0, 0}});
    c.change(members.list());
    TempDir dir;
    const Text target = dir.file("out.patch");
    test::writeFile(target, "the old patch");
    const WriteResult r = writePatchFile(target, members.list());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.entry, 1u);
    EXPECT_EQ(test::readFile(target), toBytes("the old patch"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// A member's read that fails is told with the system's own reason, as the open's is.
TEST(PatchWriter, AMembersFailedReadKeepsItsReason) {
  const Members members({{"a", toBytes("aaaa"), 0, 0}, {"b", toBytes("bbbb"), 0, 0}});
  for (const int64_t read : {1, 2}) {
    SCOPED_TRACE("read " + std::to_string(read));
    test::FaultFileSystem fs(platformFileSystem());
    test::FaultPlan plan;
    plan.kind = test::FaultPlan::Kind::FailOnce;
    plan.only = test::Op::Read;
    plan.at = read;  // the members' copies come before any other read
    plan.failure = {FailureKind::Other, 5};
    fs.setPlan(plan);
    TempDir dir;
    const WriteResult r = writePatchFile(dir.file("out.patch"), members.list(), fs);
    EXPECT_EQ(r.status, WriteStatus::MemberReadFailed);
    EXPECT_EQ(r.entry, static_cast<size_t>(read - 1));
    EXPECT_EQ(r.failure.kind, FailureKind::Other);
    EXPECT_EQ(r.failure.systemCode, 5);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A payload holding the install journal's mark anywhere, across members' data or a
// chunk's end too, is one no install would take: pack refuses it, naming the member
// where the mark ends, and writes nothing.
TEST(PatchWriter, APayloadHoldingTheJournalsMarkWritesNothing) {
  const std::string mark = "QPKJRNL2";
  const auto with = [](Bytes data, size_t at, const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    return data;
  };
  const Bytes chunkAndMore(kSpanChunk + 16, 'c');
  struct Case {
    const char* title;
    std::vector<Members::Given> given;
    bool refused;
    size_t entry;  // where the mark ends, when refused
  };
  const Case cases[] = {
      {"inside one member",
       {{"a", toBytes("aaaa"), 0, 0}, {"b", with(Bytes(40, 'b'), 10, mark), 0, 0}},
       true,
       1},
      {"across two members",
       {{"a", toBytes("xxQPKJ"), 0, 0}, {"b", toBytes("RNL2yy"), 0, 0}, {"c", toBytes("z"), 0, 0}},
       true,
       1},
      {"across three members, the middle one inside it",
       {{"a", toBytes("QPK"), 0, 0}, {"b", toBytes("JRN"), 0, 0}, {"c", toBytes("L2"), 0, 0}},
       true,
       2},
      {"across a chunk's end", {{"a", with(chunkAndMore, kSpanChunk - 3, mark), 0, 0}}, true, 0},
      {"no mark: its parts apart",
       {{"a", toBytes("QPKJRNL"), 0, 0},
        {"b", toBytes("x"), 0, 0},
        {"c", toBytes("PKJRNL2"), 0, 0}},
       false,
       0},
      {"no mark across a chunk's end", {{"a", chunkAndMore, 0, 0}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Members members(c.given);
    TempDir dir;
    const Text target = dir.file("out.patch");
    const WriteResult r = writePatchFile(target, members.list());
    if (!c.refused) {
      EXPECT_EQ(r.status, WriteStatus::Written);
      EXPECT_EQ(test::payloadOf(*readPatch(target)), members.payload());
      continue;
    }
    EXPECT_EQ(r.status, WriteStatus::HoldsJournalMark);
    EXPECT_EQ(r.entry, c.entry);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
  }
}

TEST(PatchWriter, EveryCarriableNameAndValueReadsBackExactly) {
  TempDir dir;
  const Members members({
      {"", toBytes("empty name"), 0, 0},
      {" spaced  ", Bytes(), INT32_MIN, INT32_MAX},
      {"\x81\x7C", Bytes{0, 0x1A, '\r', '\n', '|'}, -1, 1},
      {"\x81\x1A\x81\r\n", toBytes("x"), 12, -12},
      {"lone\rCR and lone\nLF", toBytes("y"), 2147483647, -2147483647},
      {"村庄.map", toBytes("村"), 1, 2},
      {"村庄.map", toBytes("again"), 3, 4},
      {std::string(260, 'n'), toBytes("long"), 5, 6},
  });
  const auto entries = entriesOf(members.list());
  ASSERT_TRUE(entries);
  const Text path = dir.file("round.patch");
  ASSERT_EQ(writePatchFile(path, members.list()).status, WriteStatus::Written);
  const auto back = readPatch(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(test::payloadOf(*back), members.payload());
  ASSERT_EQ(back->entries.size(), entries->size());
  for (size_t j = 0; j < back->entries.size(); ++j) {
    EXPECT_EQ(back->entries[j].name, (*entries)[j].name) << j;
    EXPECT_EQ(back->entries[j].payloadOffset, (*entries)[j].payloadOffset) << j;
    EXPECT_EQ(back->entries[j].valueA, (*entries)[j].valueA) << j;
    EXPECT_EQ(back->entries[j].valueB, (*entries)[j].valueB) << j;
  }
}

// The real file system, with the chosen step made to fail, or with another program
// making a file at the target just before the final move (Intrude).
class FailingFileSystem final : public FileSystem {
 public:
  enum class Fail { Nothing, Create, Write, Corrupt, Replace, Intrude };
  explicit FailingFileSystem(Fail fail) : fail_(fail) {}

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    return real_.open(path, mode);
  }
  std::unique_ptr<File> create(const std::string& path) override {
    if (fail_ == Fail::Create) return nullptr;
    auto file = real_.create(path);
    if (!file) return nullptr;
    return std::make_unique<FailingFile>(std::move(file), fail_);
  }
  bool replace(const std::string& from, const std::string& to) override {
    intrude(to);
    return fail_ != Fail::Replace && real_.replace(from, to);
  }
  bool moveToNew(const std::string& from, const std::string& to) override {
    intrude(to);
    return fail_ != Fail::Replace && real_.moveToNew(from, to);
  }
  bool remove(const std::string& path) override { return real_.remove(path); }
  FileFailure lastFailure() const override {
    return fail_ == Fail::Replace ? FileFailure{FailureKind::Other, 0} : real_.lastFailure();
  }

  static constexpr char kIntruder[] = "another program's file";

 private:
  class FailingFile final : public File {
   public:
    FailingFile(std::unique_ptr<File> file, Fail fail) : file_(std::move(file)), fail_(fail) {}
    bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
      return file_->read(offset, buf, n, got);
    }
    bool write(int64_t offset, const void* buf, size_t n) override {
      if (fail_ == Fail::Write) {
        // A short write: half the bytes reach the file.
        static_cast<void>(file_->write(offset, buf, n / 2));
        return false;
      }
      if (fail_ == Fail::Corrupt && n > 0) {
        std::string copy(static_cast<const char*>(buf), n);
        copy[n - 3] ^= 0x01;  // a digit of the last manifest line
        return file_->write(offset, copy.data(), n);
      }
      return file_->write(offset, buf, n);
    }
    bool size(int64_t* out) override { return file_->size(out); }
    bool flush() override { return file_->flush(); }
    bool truncate(int64_t length) override { return file_->truncate(length); }

   private:
    std::unique_ptr<File> file_;
    Fail fail_;
  };

  void intrude(const std::string& to) const {
    if (fail_ == Fail::Intrude) test::writeFile(to, kIntruder);
  }

  FileSystem& real_ = platformFileSystem();
  Fail fail_;
};

std::set<std::string> filesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

TEST(PatchWriter, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
  struct Case {
    FailingFileSystem::Fail fail;
    WriteStatus status;
  };
  const Case cases[] = {
      {FailingFileSystem::Fail::Create, WriteStatus::CreateFailed},
      {FailingFileSystem::Fail::Write, WriteStatus::WriteFailed},
      {FailingFileSystem::Fail::Corrupt, WriteStatus::ReadBackDiffers},
      {FailingFileSystem::Fail::Replace, WriteStatus::ReplaceFailed},
  };
  const Members members({{"a.txt", toBytes("new data"), 10, 20}});
  for (const Case& c : cases) {
    TempDir dir;
    const Text target = dir.file("out.patch");
    test::writeFile(target, "the old patch");
    FailingFileSystem fs(c.fail);
    EXPECT_EQ(writePatchFile(target, members.list(), fs).status, c.status);
    EXPECT_EQ(test::readFile(target), toBytes("the old patch"));
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"out.patch"});
  }
}

TEST(PatchWriter, ReplacesAnExistingTargetWhole) {
  TempDir dir;
  const Text target = dir.file("out.patch");
  test::writeFile(target, std::string(5000, 'o'));  // longer than the new patch
  const Members members({{"a.txt", toBytes("new"), 1, 2}});
  ASSERT_EQ(writePatchFile(target, members.list()).status, WriteStatus::Written);
  EXPECT_EQ(test::readFile(target), test::patchBytes(1, toBytes("new"), "a.txt|0|1|2\r\n"));
  EXPECT_EQ(filesIn(dir), std::set<std::string>{"out.patch"});
}

// A file made at the target after any check before writing: kept, and nothing of the
// patch left beside it, unless replacing was asked for.
TEST(PatchWriter, KeepingRefusesATargetMadeJustBeforeTheMove) {
  const Members members({{"a.txt", toBytes("new"), 1, 2}});
  const Bytes patch = test::patchBytes(1, toBytes("new"), "a.txt|0|1|2\r\n");
  struct Case {
    const char* what;
    FailingFileSystem::Fail fail;
    ExistingTarget existing;
    WriteStatus status;
    Bytes after;
  };
  const Case cases[] = {
      {"kept", FailingFileSystem::Fail::Intrude, ExistingTarget::Keep, WriteStatus::TargetExists,
       toBytes(FailingFileSystem::kIntruder)},
      {"replaced", FailingFileSystem::Fail::Intrude, ExistingTarget::Replace, WriteStatus::Written,
       patch},
      {"nothing there", FailingFileSystem::Fail::Nothing, ExistingTarget::Keep,
       WriteStatus::Written, patch},
      {"the move fails",
       FailingFileSystem::Fail::Replace,
       ExistingTarget::Keep,
       WriteStatus::ReplaceFailed,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Text target = dir.file("out.patch");
    FailingFileSystem fs(c.fail);
    const WriteResult r = writePatchFile(target, members.list(), fs, c.existing);
    EXPECT_EQ(r.status, c.status);
    if (c.status == WriteStatus::TargetExists) {
      EXPECT_EQ(r.failure.kind, FailureKind::Exists);
    }
    if (c.after.empty()) {
      EXPECT_TRUE(filesIn(dir).empty());
      continue;
    }
    EXPECT_EQ(test::readFile(target), c.after);
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"out.patch"});
  }
}

TEST(PatchWriter, ABadNameIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::vector<PackMember> members = {{"good", "/nonexistent/a", 0, 0, 0},
                                           {"bad|name", "/nonexistent/b", 0, 0, 0}};
  const WriteResult r = writePatchFile(dir.file("out.patch"), members);
  EXPECT_EQ(r.status, WriteStatus::BadName);
  EXPECT_EQ(r.entry, 1u);
  EXPECT_EQ(r.fault, NameFault::Separator);
  EXPECT_TRUE(filesIn(dir).empty());
}

}  // namespace
}  // namespace vardelm
