/*
 * Drives a limiter on page reloads with made-up time points, so no test has to sleep. Each table
 * row goes through one fresh limiter from first end to last, and the whole run of answers is
 * compared at once; a separate test fills the limiter and then resets it.
 */
#include "framework/page_lost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::framework {
namespace {

using std::chrono::seconds;

struct ReloadsCase {
  std::string name;
  std::vector<int> ends_at_s;  // the seconds, from a start, at which the page's process ended
  std::vector<bool> allowed;   // whether each end loads the page again
};

class PageReloadsTest : public ::testing::TestWithParam<ReloadsCase> {};

TEST_P(PageReloadsTest, LoadsAgainAtMostThreeTimesInAMinute) {
  PageReloads reloads;
  const auto start = PageReloads::Clock::time_point{} + seconds(1000);
  std::vector<bool> got;
  for (int at : GetParam().ends_at_s) got.push_back(reloads.Allow(start + seconds(at)));
  EXPECT_EQ(got, GetParam().allowed);
}

// The rows sit on the edge of the minute: after ends at 0, 10 and 20, the one at 59 is refused,
// but 60 passes because the end at 0 is then a full minute old. Had the refused 30 and 31 been
// counted, 61 would find 2, 30 and 31 still recent and be refused.
INSTANTIATE_TEST_SUITE_P(
    Ends, PageReloadsTest,
    ::testing::ValuesIn(std::vector<ReloadsCase>{
        {"three_at_once_then_refused", {0, 0, 0, 0}, {true, true, true, false}},
        {"refused_until_the_oldest_is_a_minute_old", {0, 10, 20, 59, 60}, {true, true, true, false, true}},
        {"a_refused_end_is_not_counted",
         {0, 1, 2, 30, 31, 61, 62},
         {true, true, true, false, false, true, true}},
        {"one_a_minute_goes_on", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
    }),
    [](const auto& row) { return row.param.name; });

TEST(PageReloads, AResetGivesThePageItsLoadsAgain) {
  PageReloads reloads;
  const auto now = PageReloads::Clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reloads.Allow(now));
  EXPECT_FALSE(reloads.Allow(now));
  reloads.Reset();
  EXPECT_TRUE(reloads.Allow(now));
  // One and not four, since the reset forgets the three earlier loads.
  EXPECT_EQ(reloads.Count(), 1);
}

}  // namespace
}  // namespace velmora::framework
