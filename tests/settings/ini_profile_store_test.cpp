// Config.ini through our own INI code, with the file seam failing on purpose: every
// operation of a save, in turn, fails (once, from then on, or as a short write).
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_backend.h"
#include "tests/settings/ini_cases.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::FaultFileSystem;
using test::FaultPlan;
using test::MemoryFileSystem;
using test::Op;

const Text kConfig = "Config.ini";
const std::string kBefore = "; kept\r\n[目录]\r\n安装目录=C:\\old\r\n";
const std::string kAfter = "; kept\r\n[目录]\r\n安装目录=D:\\new\r\n";

std::string contentOf(const MemoryFileSystem& memory) {
  const auto bytes = memory.get(kConfig);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

// The operations a save of an existing Config.ini makes, counted on a clean run.
int64_t operationsOfASave() {
  MemoryFileSystem memory;
  memory.put(kConfig, test::toBytes(kBefore));
  FaultFileSystem faults(memory);
  IniProfileStore store(faults);
  EXPECT_TRUE(store.write(kConfig, kDirSection, kDirKey, "D:\\new"));
  EXPECT_EQ(contentOf(memory), kAfter);
  return faults.count();
}

TEST(IniProfileStoreFaults, EveryFailedOperationFailsTheSave) {
  const int64_t operations = operationsOfASave();
  ASSERT_GE(operations, 5);  // open, size, read; open, write (and the cut after it)
  for (const auto kind :
       {FaultPlan::Kind::FailOnce, FaultPlan::Kind::FailFromThenOn, FaultPlan::Kind::ShortWrite}) {
    for (int64_t at = 1; at <= operations; ++at) {
      SCOPED_TRACE("operation " + std::to_string(at) + " of " + std::to_string(operations) +
                   ", kind " + std::to_string(static_cast<int>(kind)));
      MemoryFileSystem memory;
      memory.put(kConfig, test::toBytes(kBefore));
      FaultFileSystem faults(memory);
      faults.setPlan({kind, at, {}, 0, std::nullopt, {FailureKind::InUse, 0}});
      IniProfileStore store(faults);
      EXPECT_FALSE(store.write(kConfig, kDirSection, kDirKey, "D:\\new"));
      ASSERT_TRUE(faults.struck());
      // Nothing is written before the file was read whole: a fault there leaves it.
      if (faults.count(Op::Write) == 0) {
        EXPECT_EQ(contentOf(memory), kBefore);
      }
    }
  }
}

TEST(IniProfileStoreFaults, AFailedReadReadsNothing) {
  MemoryFileSystem memory;
  memory.put(kConfig, test::toBytes(kBefore));
  for (const Op op : {Op::Open, Op::Size, Op::Read}) {
    SCOPED_TRACE(test::opName(op));
    FaultFileSystem faults(memory);
    faults.setPlan({FaultPlan::Kind::FailOnce, 1, {}, 0, op, {FailureKind::Other, 5}});
    IniProfileStore store(faults);
    EXPECT_EQ(store.read(kConfig, kDirSection, kDirKey), "");
    EXPECT_TRUE(faults.struck());
    EXPECT_EQ(store.read(kConfig, kDirSection, kDirKey), "C:\\old");  // the fault was once
  }
}

// A missing Config.ini reads as empty and is created by the first save, unless the
// create fails; one past the size limit is neither read nor replaced.
TEST(IniProfileStoreFaults, MissingAndOversizedFiles) {
  {
    MemoryFileSystem memory;
    IniProfileStore store(memory);
    EXPECT_EQ(store.read(kConfig, kDirSection, kDirKey), "");
    ASSERT_TRUE(store.write(kConfig, kDirSection, kDirKey, "D:\\new"));
    EXPECT_EQ(contentOf(memory), "[目录]\r\n安装目录=D:\\new\r\n");
  }
  {
    MemoryFileSystem memory;
    FaultFileSystem faults(memory);
    faults.setPlan(
        {FaultPlan::Kind::FailFromThenOn, 1, {}, 0, Op::Open, {FailureKind::NoSpace, 0}});
    IniProfileStore store(faults);
    EXPECT_FALSE(store.write(kConfig, kDirSection, kDirKey, "D:\\new"));
    EXPECT_FALSE(memory.exists(kConfig));
  }
  {
    MemoryFileSystem memory;
    std::string big = kBefore;
    while (static_cast<int64_t>(big.size()) <= kMaxProfileFileSize) big += "; padding\r\n";
    memory.put(kConfig, test::toBytes(big));
    IniProfileStore store(memory);
    EXPECT_EQ(store.read(kConfig, kDirSection, kDirKey), "");
    EXPECT_FALSE(store.write(kConfig, kDirSection, kDirKey, "D:\\new"));
    EXPECT_EQ(contentOf(memory), big);
  }
}

}  // namespace
}  // namespace vardelm
