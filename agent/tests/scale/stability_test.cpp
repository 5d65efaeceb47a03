#include "scale/stability.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

Reading At(int64_t kg, int64_t ms) {
  Reading r;
  r.Kg = kg;
  r.At.mono = std::chrono::steady_clock::time_point(std::chrono::hours(1) + std::chrono::milliseconds(ms));
  // The wall clock runs backwards here: only the monotonic clock may decide.
  r.At.wall = std::chrono::system_clock::time_point(std::chrono::hours(1000) - std::chrono::milliseconds(ms));
  return r;
}

struct Step {
  int64_t kg;
  int64_t ms;
  bool stable;
};

struct DetectorCase {
  std::string name;
  int64_t count;
  int64_t tolKg;
  int64_t windowMs;
  std::vector<Step> steps;
};

class StabilityDetectorTest : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(StabilityDetectorTest, DecidesEachReading) {
  const auto& c = GetParam();
  StabilityDetector detector(c.count, c.tolKg, c.windowMs);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    EXPECT_EQ(detector.Add(At(s.kg, s.ms)), s.stable)
        << "reading " << i << ": " << s.kg << " kg at " << s.ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StabilityDetectorTest,
    ::testing::ValuesIn(std::vector<DetectorCase>{
        {"settles_on_fifth_then_jump_restarts",
         5,
         10,
         1500,
         {{1000, 0, false},
          {1004, 400, false},
          {1002, 800, false},
          {1009, 1200, false},
          {1001, 1600, true},
          {1012, 1700, false}}},
        {"count_reached_before_window",
         3,
         10,
         1000,
         {{500, 0, false}, {500, 100, false}, {500, 200, false}, {500, 999, false}, {500, 1000, true}}},
        {"count_one_without_window_always_stable", 1, 0, 0, {{10, 0, true}, {9000, 1, true}, {-5, 2, true}}},
        {"count_below_one_counts_as_one", 0, 0, 0, {{10, 0, true}, {20, 0, true}}},
        {"spread_equal_to_tolerance_stays", 2, 10, 0, {{1000, 0, false}, {1010, 1, true}, {1005, 2, true}}},
        {"spread_above_tolerance_restarts", 2, 10, 0, {{1000, 0, false}, {1011, 1, false}, {1011, 2, true}}},
        {"zero_tolerance_needs_equal_weights",
         2,
         0,
         0,
         {{7, 0, false}, {7, 1, true}, {8, 2, false}, {8, 3, true}}},
        // Without a window only the newest count readings are kept, so a slow drift within the
        // tolerance of neighbours stays stable.
        {"without_window_keeps_newest_count",
         2,
         10,
         0,
         {{0, 0, false}, {5, 1, true}, {10, 2, true}, {15, 3, true}}},
        {"jump_after_stable_needs_count_again",
         3,
         5,
         0,
         {{100, 0, false},
          {100, 1, false},
          {100, 2, true},
          {200, 3, false},
          {201, 4, false},
          {199, 5, true}}},
        // Readings older than twice the window leave it; exactly twice the window stays.
        {"pruned_after_twice_the_window",
         2,
         10,
         1000,
         {{1000, 0, false}, {1000, 2001, false}, {1000, 3001, true}}},
        {"exactly_twice_the_window_stays", 2, 10, 1000, {{1000, 0, false}, {1000, 2000, true}}},
        // An old reading that leaves the window no longer counts towards the spread.
        {"pruned_reading_does_not_restart",
         2,
         10,
         1000,
         {{1000, 0, false}, {1005, 1500, true}, {1015, 2100, false}, {1015, 2600, true}}},
    }),
    [](const auto& row) { return row.param.name; });

// With a window, at most 1024 readings are kept: a flood of readings pushes the oldest out, so the
// span is measured from the oldest one kept.
TEST(StabilityDetectorMemory, WindowKeepsAtMost1024Readings) {
  StabilityDetector detector(1, 10, 10);
  EXPECT_FALSE(detector.Add(At(1000, 0)));
  for (int i = 0; i < 1024; ++i) ASSERT_FALSE(detector.Add(At(1000, 5))) << i;
  // The reading at 0 ms has been pushed out: the oldest kept is at 5 ms, 5 ms before this one.
  EXPECT_FALSE(detector.Add(At(1000, 10)));
  EXPECT_TRUE(detector.Add(At(1000, 15)));
}

TEST(StabilityDetectorMemory, FewerThan1024ReadingsKeepTheOldest) {
  StabilityDetector detector(1, 10, 10);
  EXPECT_FALSE(detector.Add(At(1000, 0)));
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(detector.Add(At(1000, 5))) << i;
  EXPECT_TRUE(detector.Add(At(1000, 10)));
}

}  // namespace
}  // namespace kesto::scale
