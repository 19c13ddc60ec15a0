// Closing the window while a job runs: the program ends, and the archive is whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "tests/e2e/scenario.h"
#include "ui/control_ids.h"

namespace vardelm::e2e {
namespace {

using test::readFile;
using test::toBytes;

class CloseDuringJob : public EndToEnd {
 protected:
  void SetUp() override {
    original_ = writeArchive(gameRecords());
    remember(gameDir());
  }
  Bytes original_;
};

TEST_F(CloseDuringJob, WhileTheOpenDialogIsUpTheProgramEnds) {
  App& a = start();
  a.pressInstall();
  a.waitForOpenDialog();
  PostMessageA(a.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(a.waitForExit(), 0u);
  EXPECT_EQ(readFile(archivePath()), original_);
}

TEST_F(CloseDuringJob, WhileTheLastBoxIsUpTheProgramEnds) {
  const Bytes payload = toBytes("R");
  const std::string patch = download("r.patch", patchOf({{"readme.txt", 0, 1, 2}}, payload));
  App& a = start();
  a.pressInstall();
  a.waitForOpenDialog().choose(patch);
  a.waitForMessageBox();
  PostMessageA(a.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(a.waitForExit(), 0u);
  EXPECT_EQ(readFile(archivePath()), patchedArchive(original_, {{4, {"", 0, 1, 2}}}, payload));
}

// A patch big enough that the install is still running when the user closes the window
// (40000 records take seconds under Wine, one progress message each).
class LargeInstall : public EndToEnd {
 protected:
  static constexpr int kMembers = 40000;

  void SetUp() override {
    std::vector<test::TestRecord> records;
    std::vector<Member> members;
    records.reserve(kMembers);
    members.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "data\\%05d.bin", i);
      records.push_back({name, i, i, i});
      const Member m{name, 4 * i, 1000000 + i, 2000000 + i};
      members.push_back(m);
      rewrites_[i] = m;
      for (int b = 0; b < 4; ++b) payload_.push_back(static_cast<uint8_t>(i >> (8 * b)));
    }
    original_ = writeArchive(records);
    remember(gameDir());
    patch_ = download("big.patch", patchOf(members, payload_));
  }

  Bytes patched() const { return patchedArchive(original_, rewrites_, payload_); }

  Bytes original_;
  Bytes payload_;
  std::map<int, Member> rewrites_;
  std::string patch_;
};

// Closed while the bar moves, that is while records are being rewritten: the program
// finishes the install before it ends, so no record is left out.
TEST_F(LargeInstall, ClosingWhileTheBarMovesFinishesTheInstall) {
  App& a = start();
  a.pressInstall();
  a.waitForOpenDialog().choose(patch_);
  waitFor("the bar to start moving", kDialogTimeout, [&] { return a.progress() > 0; });
  const int closedAt = a.progress();
  PostMessageA(a.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(a.waitForExit(Millis(60000)), 0u);
  EXPECT_LT(closedAt, 100) << "the install ended before the window was closed: make it larger";

  const Bytes after = readFile(archivePath());
  EXPECT_TRUE(after == patched()) << "the archive is not as a complete install leaves it ("
                                  << after.size() << " bytes, " << original_.size()
                                  << " before; closed with the bar at " << closedAt << ")";
}

// Closed as soon as the patch is chosen, while it is read or the payload written: the
// archive is either untouched or wholly patched, never in between.
TEST_F(LargeInstall, ClosingRightAfterThePatchIsChosenLeavesAWholeArchive) {
  App& a = start();
  a.pressInstall();
  a.waitForOpenDialog().choose(patch_);
  PostMessageA(a.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(a.waitForExit(Millis(60000)), 0u);

  const Bytes after = readFile(archivePath());
  EXPECT_TRUE(after == original_ || after == patched())
      << "the archive is half written (" << after.size() << " bytes, " << original_.size()
      << " before, " << patched().size() << " when patched)";
}

}  // namespace
}  // namespace vardelm::e2e
