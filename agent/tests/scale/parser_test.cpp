/*
 * Turns indicator frames into whole kilograms and checks each stage. A profile goes into
 * NewParser, which refuses bad settings; Parse then keeps the printable text, matches the
 * expression, takes the weight from group w and an optional status from group s, scales and
 * rounds. roundHalfAwayFromZero is also tested alone with exact fractions. Small builders derive
 * the profiles from presets, so a row shows just what differs.
 */
#include "scale/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

using boost::multiprecision::cpp_int;

// at() throws on an unknown name. The constants below call this during static initialization, so a
// renamed preset would stop the whole test program before any test runs.
Profile Preset(const std::string& name) { return Presets().at(name); }

// Takes the profile by value, so rows can pass the shared constants without changing them.
Profile With(Profile p, double multiplier, int64_t decimals) {
  p.multiplier = multiplier;
  p.decimals = decimals;
  return p;
}

// Builds on generic_kg with its multiplier of 1 and no implied decimals, so the digits matched by
// the custom expression come out unscaled. An expression with a group s also needs a stableValue,
// or NewParser refuses it.
Profile Custom(const std::string& frameRegex, const std::string& stableValue = "") {
  Profile p = GenericKGProfile();
  p.frameRegex = frameRegex;
  p.stableValue = stableValue;
  return p;
}

// Fixed times for both clocks. A parser that read the clock itself, instead of passing on the time
// it was given, would fail the comparison.
base::Timestamp At() {
  return {std::chrono::system_clock::time_point(std::chrono::seconds(1765000000)),
          std::chrono::steady_clock::time_point(std::chrono::seconds(42))};
}

// One frame parsed under one profile. The kg, stable and flag values are compared when error is
// empty.
struct ParseCase {
  std::string name;
  Profile profile;
  std::string frame;
  int64_t kg = 0;
  bool stable = false;
  // Expected HasStableFlag. It follows from the expression having a group s, even if that group
  // took no part in the match: "--,5" gives true here with stable false.
  bool flag = false;
  std::string error;  // when set, Parse must fail with exactly this message
};

// The empty error marks the row as one that must parse.
ParseCase Ok(std::string name, Profile profile, std::string frame, int64_t kg, bool stable = false,
             bool flag = false) {
  return {std::move(name), std::move(profile), std::move(frame), kg, stable, flag, ""};
}

// The error must not be empty, or the row would be checked as a successful parse of 0 kg.
ParseCase Fail(std::string name, Profile profile, std::string frame, std::string error) {
  return {std::move(name), std::move(profile), std::move(frame), 0, false, false, std::move(error)};
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesWholeKilograms) {
  const auto& c = GetParam();
  const auto parser = NewParser(c.profile);
  // Building the parser has to work in every row, also in those where Parse must fail. Bad
  // profiles belong in NewParserTest.
  ASSERT_TRUE(parser.has_value()) << parser.error().message;
  const auto got = parser->Parse(c.frame, At());
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value()) << "parsed " << got->Kg;
    // The whole message is compared, including how the frame text is quoted and escaped.
    EXPECT_EQ(got.error().message, c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Kg, c.kg);
  EXPECT_EQ(got->Stable, c.stable);
  EXPECT_EQ(got->HasStableFlag, c.flag);
  // Both clocks must come through, as each is a separate member of the timestamp.
  EXPECT_EQ(got->At.mono, At().mono);
  EXPECT_EQ(got->At.wall, At().wall);
}

// Shared by the suites below. They are defined above their first use and stay constant, since the
// builders work on copies.
const Profile kKg = GenericKGProfile();
const Profile kTon = Preset("generic_ton");
const Profile kStatus = Preset("generic_status_kg");
const Profile kStx = Preset("stx_fixed");

// Scaling is exact and rounding comes last. With two implied decimals "12350" is 123.5 and gives
// 124, while "123.45" has a point and is not divided again. For 0.3 times 5 the result is exactly
// 1.5 and gives 2; the binary double lies slightly below 0.3 and would give 1. The range is
// checked after rounding: 2147483648.4999 falls back to the bound and passes, 2147483648.5 goes
// one past it and fails. "101" with one decimal and multiplier 2.5 is 25.25, so 25.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParseTest,
    ::testing::ValuesIn(std::vector<ParseCase>{
        // generic_kg: signs, spaces, points and rounding
        Ok("kg_leading_spaces", kKg, "  1234 kg", 1234),
        Ok("kg_plus_space_digits", kKg, "+ 12 kg", 12),
        Ok("kg_negative_leading_zeros", kKg, "-0012", -12),
        Ok("kg_minus_space_digits", kKg, "- 7kg", -7),
        Ok("kg_half_rounds_up", kKg, "12.5", 13),
        Ok("kg_negative_half_rounds_away", kKg, "-12.5", -13),
        Ok("kg_below_half_rounds_down", kKg, "12.49", 12),
        Ok("kg_unit_any_case", kKg, "12 KG", 12),
        Ok("kg_zero", kKg, "0", 0),
        Ok("kg_negative_below_half_is_zero", kKg, "-0.4", 0),
        Ok("kg_control_and_high_bytes_dropped", kKg, "\x02 12\xC3\xA9 kg\r\n", 12),
        Fail("kg_no_match", kKg, "abc", R"(frame does not match profile: "abc")"),
        Fail("kg_no_match_quotes_printable_text", kKg,
             "\x02"
             "1\"2\\",
             R"(frame does not match profile: "1\"2\\")"),
        Fail("kg_two_numbers_no_match", kKg, "12 13", R"(frame does not match profile: "12 13")"),
        // the 2^31 bounds
        Ok("kg_upper_bound_passes", kKg, "2147483648", 2147483648),
        Ok("kg_lower_bound_passes", kKg, "-2147483648", -2147483648),
        Fail("kg_above_upper_bound", kKg, "2147483649", "weight out of range"),
        Fail("kg_below_lower_bound", kKg, "-2147483649", "weight out of range"),
        Fail("kg_half_above_bound_rounds_out", kKg, "2147483648.5", "weight out of range"),
        Ok("kg_just_below_half_above_bound", kKg, "2147483648.4999", 2147483648),
        Fail("kg_many_digits_out_of_range", kKg, "123456789012345678901234567890", "weight out of range"),
        Ok("kg_many_leading_zeros", kKg, "000000000000000000000000000000000012", 12),
        // implied decimals apply only without a point
        Ok("decimals_2_implied", With(kKg, 1, 2), "12345", 123),
        Ok("decimals_2_explicit_point", With(kKg, 1, 2), "123.45", 123),
        Ok("decimals_2_half_away_from_zero", With(kKg, 1, 2), "12350", 124),
        Ok("decimals_2_negative_half", With(kKg, 1, 2), "-12350", -124),
        Ok("decimals_9_long_weight", With(kKg, 1, 9), "1234567890123", 1235),
        // multipliers: the double is taken as its shortest decimal, exactly
        Ok("multiplier_tenth", With(kKg, 0.1, 0), "15", 2),
        Ok("multiplier_tenth_below_half", With(kKg, 0.1, 0), "14", 1),
        Ok("multiplier_tenth_negative", With(kKg, 0.1, 0), "-15", -2),
        Ok("multiplier_three_tenths_exact_half", With(kKg, 0.3, 0), "5", 2),
        Ok("multiplier_thousand", With(kKg, 1000, 0), "2147483", 2147483000),
        Fail("multiplier_thousand_out_of_range", With(kKg, 1000, 0), "2147484", "weight out of range"),
        Ok("multiplier_tiny", With(kKg, 1e-7, 0), "5", 0),
        Ok("multiplier_with_decimals", With(kKg, 2.5, 1), "101", 25),
        // generic_ton
        Ok("ton_point", kTon, "12.345 t", 12345),
        Ok("ton_upper_case_unit", kTon, "12 T", 12000),
        Ok("ton_exact_half_kilogram", kTon, "0.5005 t", 501),
        Ok("ton_negative", kTon, "-1.2345t", -1235),
        // generic_status_kg: the indicator's own flag
        Ok("status_stable", kStatus, "ST,GS,   1234 kg", 1234, true, true),
        Ok("status_unstable_lower_case", kStatus, "us,nt,+1234KG", 1234, false, true),
        Ok("status_stable_lower_case", kStatus, "st,nt,-5kg", -5, true, true),
        Fail("status_unknown_marker", kStatus, "ST,XX,5kg", R"(frame does not match profile: "ST,XX,5kg")"),
        // stx_fixed: STX goes with the printable filter
        Ok("stx_six_digits", kStx,
           "\x02"
           "012345",
           12345),
        Ok("stx_signed_eight_digits", kStx, "\x02-00012345", -12345),
        Fail("stx_five_digits_no_match", kStx,
             "\x02"
             "12345",
             R"(frame does not match profile: "12345")"),
        // status groups of custom expressions
        Ok("status_group_not_in_match", Custom(R"(^(?:(?P<s>OK)|--),(?P<w>\d+)$)", "ok"), "--,5", 5, false,
           true),
        Ok("status_group_in_match", Custom(R"(^(?:(?P<s>OK)|--),(?P<w>\d+)$)", "ok"), "OK,5", 5, true, true),
        Ok("status_other_value", Custom(R"(^(?P<s>\w+),(?P<w>\d+)$)", "ST"), "STX,5", 5, false, true),
        Ok("extra_groups_ignored", Custom(R"(^(\w+)=(?P<unit>g)?(?P<w>\d+)$)"), "net=77", 77),
        Ok("unanchored_first_match", Custom(R"((?P<w>\d+)kg)"), "gross 10kg net 7kg", 10),
        // weights that are not numbers
        Fail("weight_two_points", Custom(R"(^(?P<w>[\d.]+)$)"), "1.2.3", R"(invalid weight "1.2.3")"),
        Fail("weight_spaces_kept_in_message", Custom(R"(^(?P<w>[\d. ]+)$)"), "1 2.3.4",
             R"(invalid weight "1 2.3.4")"),
        Fail("weight_bare_sign", Custom(R"(^(?P<w>[+-]?\d*)$)"), "+", R"(invalid weight "+")"),
        Fail("weight_empty_group", Custom(R"(^x(?P<w>\d*)$)"), "x", R"(invalid weight "")"),
        Fail("weight_exponent_refused", Custom(R"(^(?P<w>[\de]+)$)"), "1e3", R"(invalid weight "1e3")"),
        Fail("weight_bare_point_refused", Custom(R"(^(?P<w>[\d.]+)$)"), "5.", R"(invalid weight "5.")"),
        Ok("weight_spaces_inside_removed", Custom(R"(^(?P<w>[\d ]+)$)"), "1 2 3", 123),
    }),
    [](const auto& row) { return row.param.name; });

// Raw is the frame after the printable filter, not the matched part: the leading space stays,
// while the control byte and the high bytes go.
TEST(ParseRawTest, IsThePrintableText) {
  const auto parser = NewParser(kStx);
  ASSERT_TRUE(parser.has_value());
  // The space ends the hex escape. Digits directly after \x02 would be read as part of it, which
  // is why other frames split the literal there.
  const auto got = parser->Parse("\x02 012345\x80\xff", At());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Raw, " 012345");
}

// Unlike in ParseCase, the error is a prefix, so a row need not spell out all that follows it.
struct NewParserCase {
  std::string name;
  Profile profile;
  std::string error;  // prefix of the expected message; empty: the parser builds
};

class NewParserTest : public ::testing::TestWithParam<NewParserCase> {};

TEST_P(NewParserTest, RefusesBadProfiles) {
  const auto& c = GetParam();
  const auto got = NewParser(c.profile);
  if (c.error.empty()) {
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return;
  }
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message.substr(0, c.error.size()), c.error) << got.error().message;
}

// Validate refuses an empty terminator, but NewParser builds from this profile because it does not
// look at that field.
Profile BadTerminator() {
  Profile p = GenericKGProfile();
  p.terminator = "";
  return p;
}

// Sets the expression and multiplier on a profile that may already carry bad decimals, so several
// faults can meet in one row.
Profile Bad(Profile p, const std::string& frameRegex, double multiplier) {
  p.frameRegex = frameRegex;
  p.multiplier = multiplier;
  return p;
}

// In first_failure_wins the expression lacks w, the multiplier is 0 and the decimals are 10, yet
// the message names just the missing group: NewParser stops at the first fault, where Validate
// collects them. Positive finite multipliers build at both extremes, 1e300 and the smallest
// denormal; a weight that grows too large is left for Parse to refuse.
INSTANTIATE_TEST_SUITE_P(
    Profiles, NewParserTest,
    ::testing::ValuesIn(std::vector<NewParserCase>{
        {"every_preset_builds_kg", kKg, ""},
        {"every_preset_builds_ton", kTon, ""},
        {"every_preset_builds_status", kStatus, ""},
        {"every_preset_builds_stx", kStx, ""},
        {"terminator_not_looked_at", BadTerminator(), ""},
        {"regex_does_not_compile", Custom("(?P<w>\\d+"), "frameRegex: missing )"},
        {"no_group_w", Custom(R"((?P<x>\d+))"), "frameRegex must contain a group named w"},
        {"empty_regex_has_no_group_w", Custom(""), "frameRegex must contain a group named w"},
        {"multiplier_zero", With(kKg, 0, 0), "invalid multiplier 0"},
        {"multiplier_negative", With(kKg, -1, 0), "invalid multiplier -1"},
        {"multiplier_nan", With(kKg, std::nan(""), 0), "invalid multiplier NaN"},
        {"multiplier_infinite", With(kKg, std::numeric_limits<double>::infinity(), 0),
         "invalid multiplier +Inf"},
        {"multiplier_large_builds", With(kKg, 1e300, 0), ""},
        {"multiplier_smallest_builds", With(kKg, std::numeric_limits<double>::denorm_min(), 0), ""},
        {"decimals_above_nine", With(kKg, 1, 10), "invalid decimals 10"},
        {"decimals_negative", With(kKg, 1, -1), "invalid decimals -1"},
        {"status_group_needs_value", Custom(R"((?P<s>ST),(?P<w>\d+))"),
         "stableValue is required when frameRegex has a group s"},
        {"first_failure_wins", Bad(With(kKg, 0, 10), "(?P<x>1)", 0),
         "frameRegex must contain a group named w"},
    }),
    [](const auto& row) { return row.param.name; });

// When out_of_range is set, want is not looked at.
struct RoundCase {
  std::string name;
  Rational value;
  int64_t want = 0;
  bool out_of_range = false;
};

class RoundTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundTest, RoundsHalfAwayFromZero) {
  const auto& c = GetParam();
  const auto got = roundHalfAwayFromZero(c.value);
  if (c.out_of_range) {
    // The streamed value is read just when the assertion fails, which is when there is a value to
    // show.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message, "weight out of range");
  } else {
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

// Shifts a cpp_int because 2^31 does not fit a 32-bit int.
const Rational k2To31 = Rational(cpp_int(1) << 31);

// Five halves gives 3 and minus five halves gives -3, where rounding half to even would give 2 and
// -2. At the bound, an excess of 0.499999 rounds back to 2^31 and passes, while one half rounds to
// 2^31 + 1 and is refused. 2^200 does not fit int64_t either and must give the same error, not a
// truncated number.
INSTANTIATE_TEST_SUITE_P(Values, RoundTest,
                         ::testing::ValuesIn(std::vector<RoundCase>{
                             {"zero", Rational(0), 0, false},
                             {"half", Rational(1, 2), 1, false},
                             {"minus_half", Rational(-1, 2), -1, false},
                             {"third", Rational(1, 3), 0, false},
                             {"minus_two_thirds", Rational(-2, 3), -1, false},
                             {"five_halves", Rational(5, 2), 3, false},
                             {"minus_five_halves", Rational(-5, 2), -3, false},
                             {"upper_bound", k2To31, 2147483648, false},
                             {"lower_bound", -k2To31, -2147483648, false},
                             {"just_under_half_past_bound", k2To31 + Rational(499999, 1000000), 2147483648,
                              false},
                             {"half_past_bound", k2To31 + Rational(1, 2), 0, true},
                             {"minus_half_past_bound", -k2To31 - Rational(1, 2), 0, true},
                             {"huge", Rational(cpp_int(1) << 200), 0, true},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::scale
