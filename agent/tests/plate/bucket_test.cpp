/*
 * Checks a token bucket that starts full, refills at a steady rate and refuses a request when less
 * than one token is left. Each case replays requests at given milliseconds on a made-up time line,
 * so no test waits.
 */
#include "plate/bucket.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

using namespace std::chrono_literals;

struct BucketCase {
  std::string name;
  double rate;
  double burst;
  // Requests as (milliseconds since the first, granted).
  std::vector<std::pair<int, bool>> steps;
};

class BucketTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketTest, GrantsAtRateUpToBurst) {
  Bucket bucket(GetParam().rate, GetParam().burst);
  const auto t0 = std::chrono::steady_clock::time_point(100h);
  int i = 0;
  for (auto [ms, granted] : GetParam().steps) {
    EXPECT_EQ(bucket.Allow(t0 + std::chrono::milliseconds(ms)), granted) << "step " << i;
    ++i;
  }
}

// The granted requests come first and all share one instant, so nothing refills between them.
std::vector<std::pair<int, bool>> Burst(int at, int granted, int refused) {
  std::vector<std::pair<int, bool>> out;
  for (int i = 0; i < granted; ++i) out.emplace_back(at, true);
  for (int i = 0; i < refused; ++i) out.emplace_back(at, false);
  return out;
}

template <class... V>
std::vector<std::pair<int, bool>> Join(V... parts) {
  std::vector<std::pair<int, bool>> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// At 5 per second a token takes 200 ms: after the burst, 199 ms gives 0.995 and is refused, 200 ms
// is granted, and the 800 ms up to 1000 give 4 more. A refusal keeps the fraction, so 0.5 at 100
// ms grows to 1 at 200. A minute's pause still yields only 20.
INSTANTIATE_TEST_SUITE_P(
    Buckets, BucketTest,
    ::testing::ValuesIn(std::vector<BucketCase>{
        {"refused_requests_burst_10", 5, 10, Burst(0, 10, 1)},
        {"authorised_requests_burst_20", 20, 20, Burst(0, 20, 1)},
        {"refills_at_rate", 5, 10,
         Join(Burst(0, 10, 1), Burst(199, 0, 1), Burst(200, 1, 1), Burst(1000, 4, 1))},
        {"refill_capped_at_burst", 20, 20, Join(Burst(0, 1, 0), Burst(60000, 20, 1))},
        {"fraction_carries_over", 5, 10, Join(Burst(0, 10, 0), Burst(100, 0, 1), Burst(200, 1, 0))},
        {"earlier_reading_adds_nothing", 5, 10, Join(Burst(1000, 10, 0), Burst(0, 0, 1))},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::plate
