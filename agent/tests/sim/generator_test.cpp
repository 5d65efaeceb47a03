/*
 * Pins the simulated scale's output: the weight over time in each scenario, the bytes of each
 * frame format, the refusal messages and the mapping from clock time to scenario time. Three
 * tables drive parameterised tests whose rows name the test cases, so names within a table must be
 * unique and fit for a test name. Make builds generators where success is expected; the refusal
 * tests call Generator::New themselves to see the error.
 */
#include "sim/generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::sim {
namespace {

using kesto::testing::PrintTo;

using namespace std::chrono_literals;

// The fixed default seed makes the random draws repeat from run to run. g.error() is evaluated
// only when the expectation fails, since the macro streams its message on that path alone.
Generator Make(std::string_view format, std::string_view scenario, double speed = 1, std::uint64_t seed = 7) {
  auto g = Generator::New(format, scenario, seed, speed);
  EXPECT_TRUE(g.has_value()) << g.error().message;
  return std::move(*g);
}

// Both bounds are inclusive: equal ones demand that exact weight, and the wobble and noise rows
// leave 15 kg either way.
struct WeightCase {
  std::string name;
  std::string scenario;
  double seconds;
  std::int64_t min_kg;
  std::int64_t max_kg;
  bool stable;
};

class WeightTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P(WeightTest, FollowsTheScenario) {
  const auto& c = GetParam();
  auto gen = Make("kg", c.scenario);
  for (int i = 0; i < 50; ++i) {  // the noisy stretches draw anew each time
    Weight w = gen.WeightAt(c.seconds);
    EXPECT_GE(w.kg, c.min_kg);
    EXPECT_LE(w.kg, c.max_kg);
    EXPECT_EQ(w.stable, c.stable);
  }
}

// The truck rows trace a 23 s cycle: empty, up to 13000 kg by 4 s, a hold, up to 33000 kg, a
// wobble, a stable hold, then off. At 3 s the first ramp is halfway, 13000 / 2 = 6500 kg; at 11 s
// the second is at (13000 + 33000) / 2 = 23000 kg. A ramp is unstable from its first instant, so 2
// s reads 0 kg unstable. The far row's 2.3e13 s would not fit in 64 bits as nanoseconds, yet a
// double still holds the added 5 s exactly.
INSTANTIATE_TEST_SUITE_P(Scenarios, WeightTest,
                         ::testing::ValuesIn(std::vector<WeightCase>{
                             {"truck_empty_at_start", "truck", 0, 0, 0, true},
                             {"truck_empty_until_2s", "truck", 1.999, 0, 0, true},
                             {"truck_ramp_starts", "truck", 2, 0, 0, false},
                             {"truck_halfway_up", "truck", 3, 6500, 6500, false},
                             {"truck_first_axle_on", "truck", 4, 13000, 13000, true},
                             {"truck_first_hold_ends", "truck", 9.999, 13000, 13000, true},
                             {"truck_second_ramp", "truck", 11, 23000, 23000, false},
                             {"truck_wobble", "truck", 13, 32985, 33015, false},
                             {"truck_full_hold", "truck", 15, 33000, 33000, true},
                             {"truck_full_hold_ends", "truck", 20.999, 33000, 33000, true},
                             {"truck_driving_off", "truck", 22, 16501, 16501, false},
                             {"truck_nearly_off", "truck", 22.99, 166, 166, false},
                             {"truck_next_cycle", "truck", 23, 0, 0, true},
                             {"truck_later_cycle", "truck", 23 * 1000 + 3, 6500, 6500, false},
                             {"truck_far_along", "truck", 23.0 * 1e12 + 5, 13000, 13000, true},
                             {"empty", "empty", 12.5, 0, 0, true},
                             {"noise", "noise", 4, 19985, 20015, false},
                         }),
                         [](const auto& row) { return row.param.name; });

struct EncodeCase {
  std::string name;
  std::string format;
  Weight weight;
  std::string frame;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// The scenario has no part in this: Encode gets its weight from the row.
TEST_P(EncodeTest, WritesTheFormat) {
  EXPECT_EQ(Make(GetParam().format, "empty").Encode(GetParam().weight), GetParam().frame);
}

// status_kg right-aligns the number in 8 characters and stx zero-pads it to 6 digits; a longer
// number widens the frame instead of being cut. The stx literals are split after \x02 because a
// hex escape takes in every hex digit that follows and would swallow 013000.
INSTANTIATE_TEST_SUITE_P(Formats, EncodeTest,
                         ::testing::ValuesIn(std::vector<EncodeCase>{
                             {"status_stable", "status_kg", {13000, true}, "ST,GS,   13000 kg\r\n"},
                             {"status_unstable", "status_kg", {166, false}, "US,GS,     166 kg\r\n"},
                             {"status_wide", "status_kg", {123456789, true}, "ST,GS,123456789 kg\r\n"},
                             {"kg", "kg", {33000, false}, "33000 kg\r\n"},
                             {"kg_zero", "kg", {0, true}, "0 kg\r\n"},
                             {"ton", "ton", {13000, true}, "13.000 t\r\n"},
                             {"ton_fraction", "ton", {16501, false}, "16.501 t\r\n"},
                             {"ton_small", "ton", {166, false}, "0.166 t\r\n"},
                             {"stx",
                              "stx",
                              {13000, true},
                              "\x02"
                              "013000\x03"},
                             {"stx_zero",
                              "stx",
                              {0, true},
                              "\x02"
                              "000000\x03"},
                             {"stx_wide",
                              "stx",
                              {1234567, false},
                              "\x02"
                              "1234567\x03"},
                         }),
                         [](const auto& row) { return row.param.name; });

struct RefusalCase {
  std::string name;
  std::string format;
  std::string scenario;
  std::string error;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NamesTheValue) {
  auto g = Generator::New(GetParam().format, GetParam().scenario, 1, 1);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().message, GetParam().error);
}

// Names match by exact case. The second row has both values wrong and expects only the format to
// be named, with its tab written as an escape inside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::ValuesIn(std::vector<RefusalCase>{
        {"format_in_capitals", "KG", "truck", "unknown format \"KG\" (status_kg|kg|ton|stx)"},
        {"format_checked_first", "x\ty", "nope", "unknown format \"x\\ty\" (status_kg|kg|ton|stx)"},
        {"empty_format", "", "truck", "unknown format \"\" (status_kg|kg|ton|stx)"},
        {"scenario", "stx", "Truck", "unknown scenario \"Truck\" (truck|empty|noise)"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(Generator, NextRunsFromTheFirstCallAtTheGivenSpeed) {
  auto t0 = std::chrono::steady_clock::now();
  auto fast = Make("status_kg", "truck", 10);
  EXPECT_EQ(fast.Next(t0 + 1h), "ST,GS,       0 kg\r\n");  // the first call is the origin
  // 300 ms at speed 10 is scenario second 3, halfway up the first ramp.
  EXPECT_EQ(fast.Next(t0 + 1h + 300ms), "US,GS,    6500 kg\r\n");
  EXPECT_EQ(fast.Next(t0 + 1h + 2300ms), "ST,GS,       0 kg\r\n");  // a whole cycle in 2.3 s
  // Zero, negative and not-a-number speeds run as speed 1, so 3 s later the weight is that of
  // scenario second 3.
  for (double speed : {0.0, -3.0, std::nan("")}) {
    auto real = Make("kg", "truck", speed);
    real.Next(t0);
    EXPECT_EQ(real.Next(t0 + 3s), "6500 kg\r\n") << speed;
  }
}

TEST(Generator, TheSameSeedGivesTheSameNoise) {
  auto a = Make("kg", "noise", 1, 42);
  auto b = Make("kg", "noise", 1, 42);
  auto c = Make("kg", "noise", 1, 43);
  std::vector<std::int64_t> wa, wb, wc;
  // The instant is the same in all 40 rounds, so any difference between the lists comes from the
  // random draws alone.
  for (int i = 0; i < 40; ++i) {
    wa.push_back(a.WeightAt(0).kg);
    wb.push_back(b.WeightAt(0).kg);
    wc.push_back(c.WeightAt(0).kg);
  }
  EXPECT_EQ(wa, wb);
  EXPECT_NE(wa, wc);
}

}  // namespace
}  // namespace kesto::sim
