#include "base/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

using namespace std::chrono;

struct UtcCase {
  std::string name;
  system_clock::time_point at;
  std::string want;
};

class FormatUtcTest : public ::testing::TestWithParam<UtcCase> {};

TEST_P(FormatUtcTest, WritesMillisecondsAndZ) { EXPECT_EQ(FormatUtc(GetParam().at), GetParam().want); }

system_clock::time_point At(sys_days day, nanoseconds offset) {
  return system_clock::time_point(duration_cast<system_clock::duration>(day.time_since_epoch() + offset));
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, FormatUtcTest,
    ::testing::ValuesIn(std::vector<UtcCase>{
        {"epoch", system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {"milliseconds", At(2026y / 12 / 15, 6h + 28min + 40s + 123ms), "2026-12-15T06:28:40.123Z"},
        {"truncates_not_rounds", At(2026y / 12 / 15, 999ms + 999us), "2026-12-15T00:00:00.999Z"},
        {"end_of_leap_day", At(2024y / 2 / 29, 23h + 59min + 59s + 7ms), "2024-02-29T23:59:59.007Z"},
        {"before_epoch", system_clock::time_point{} - 1ms, "1969-12-31T23:59:59.999Z"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(ManualClock, ElapsedFollowsMonotonicReadingOnly) {
  ManualClock clock(At(2026y / 1 / 1, 0s));
  const Timestamp start = clock.Now();
  clock.Advance(1500ms);
  EXPECT_EQ(Elapsed(start, clock.Now()), 1500ms);
  EXPECT_EQ(FormatUtc(clock.Now().wall), "2026-01-01T00:00:01.500Z");
  // A wall clock set back by an hour changes neither the elapsed time nor its direction.
  clock.SetWall(At(2025y / 12 / 31, 23h));
  EXPECT_EQ(Elapsed(start, clock.Now()), 1500ms);
  EXPECT_EQ(Elapsed(clock.Now(), start), -1500ms);
  clock.Set(start);
  EXPECT_EQ(Elapsed(start, clock.Now()), 0ms);
}

TEST(SystemClock, MonotonicReadingNeverGoesBack) {
  SystemClock clock;
  const Timestamp a = clock.Now();
  const Timestamp b = clock.Now();
  EXPECT_GE(Elapsed(a, b).count(), 0);
  EXPECT_GT(a.wall.time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace kesto::base
