// The terminal's bar is drawn when its percentage changes, at most once an interval, and
// its last state always.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "cli/terminal.h"

namespace vardelm::cli {
namespace {

using std::chrono::milliseconds;

TEST(ProgressPacing, DrawsAChangeAtMostOnceAnIntervalAndLeavesTheLastToTheEnd) {
  const struct Case {
    const char* what;
    std::vector<std::pair<int, int>> shown;  // percent, at ms
    std::vector<int> drawn;                  // the percentages drawn as they come
    std::optional<int> undrawn;              // what the end draws
  } cases[] = {
      {"the first at once", {{0, 0}}, {0}, std::nullopt},
      {"one record a millisecond, 0 to 100 %",
       [] {
         std::vector<std::pair<int, int>> v;
         for (int i = 0; i <= 250; ++i) v.push_back({i * 100 / 250, i});
         return v;
       }(),
       {0, 40, 80},
       100},
      {"the same percentage again draws nothing", {{5, 0}, {5, 150}, {5, 400}}, {5}, std::nullopt},
      {"a change past the interval at once", {{1, 0}, {2, 100}, {3, 250}}, {1, 2, 3}, std::nullopt},
      {"a change within it waits", {{1, 0}, {2, 99}}, {1}, 2},
      {"a failure's stop drawn at the end", {{10, 0}, {11, 20}, {12, 40}}, {10}, 12},
      {"back to what is drawn needs nothing", {{10, 0}, {11, 20}, {10, 40}}, {10}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressPacing pacing(milliseconds(100));
    const ProgressPacing::Clock::time_point start{};
    std::vector<int> drawn;
    for (const auto& [percent, ms] : c.shown)
      if (pacing.draw(percent, start + milliseconds(ms))) drawn.push_back(percent);
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(pacing.undrawn(), c.undrawn);
  }
}

}  // namespace
}  // namespace vardelm::cli
