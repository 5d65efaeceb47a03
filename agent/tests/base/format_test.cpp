#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

struct QuoteCase {
  std::string name;
  std::string in;
  std::string want;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// Messages of a failed table case and the test listing show the row by its name, not its bytes.
TEST(TableRows, PrintAsTheirNames) {
  EXPECT_EQ(::testing::PrintToString(QuoteCase{"plain", "COM1", "\"COM1\""}), "plain");
}

TEST_P(QuoteTest, EscapesLikeGo) { EXPECT_EQ(Quote(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteTest,
    ::testing::ValuesIn(std::vector<QuoteCase>{
        {"empty", "", R"("")"},
        {"plain", "COM1 ok", R"("COM1 ok")"},
        {"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"short_escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"other_controls_as_hex_bytes", std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
        {"del", "\x7f", R"("\x7f")"},
        {"invalid_bytes_one_by_one", "a\xff\xfe", R"("a\xff\xfe")"},
        {"truncated_sequence", "\xe2\x82", R"("\xe2\x82")"},
        {"overlong_slash", "\xc0\xaf", R"("\xc0\xaf")"},
        {"encoded_surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"c1_control", "\xc2\x85", R"("\u0085")"},
        {"no_break_space", "\xc2\xa0", R"("\u00a0")"},
        {"zero_width_non_joiner", "\xe2\x80\x8c", R"("\u200c")"},
        {"private_use", "\xee\x80\x80", R"("\ue000")"},
        {"astral_format_char", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"noncharacter_max", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        {"persian_kept", "\u067e\u0644\u0627\u06a9 \u06cc", "\"\u067e\u0644\u0627\u06a9 \u06cc\""},
        {"persian_digits_kept", "\u06f1\u06f2", "\"\u06f1\u06f2\""},
        {"emoji_kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"replacement_char_kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    }),
    [](const auto& row) { return row.param.name; });

struct ValueCase {
  std::string name;
  double in;
  std::string want;
};

class FormatValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FormatValueTest, ShortestForm) { EXPECT_EQ(FormatValue(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Numbers, FormatValueTest,
                         ::testing::ValuesIn(std::vector<ValueCase>{
                             {"zero", 0.0, "0"},
                             {"negative_zero", -0.0, "-0"},
                             {"half", 0.5, "0.5"},
                             {"thousand", 1000, "1000"},
                             {"negative_fraction", -2.25, "-2.25"},
                             {"million_stays_plain", 1e6, "1000000"},
                             {"large_integer", 123456789012, "123456789012"},
                             {"just_below_exponent_form", 1e20, "100000000000000000000"},
                             {"exponent_form_from_1e21", 1e21, "1e+21"},
                             {"large_with_digits", 1.5e300, "1.5e+300"},
                             {"max", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                             {"smallest_plain", 1e-4, "0.0001"},
                             {"exponent_form_below_1e_minus_4", 1e-5, "1e-05"},
                             {"tiny", 1e-7, "1e-07"},
                             {"denormal", 5e-324, "5e-324"},
                             {"round_trip_digits", 0.1 + 0.2, "0.30000000000000004"},
                             {"int_beyond_2_53", 9007199254740993.0, "9007199254740992"},
                             {"nan", std::nan(""), "NaN"},
                             {"plus_inf", std::numeric_limits<double>::infinity(), "+Inf"},
                             {"minus_inf", -std::numeric_limits<double>::infinity(), "-Inf"},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::base
