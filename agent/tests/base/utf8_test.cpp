/*
 * Checks three text helpers on UTF-8 input: trimming white space at both ends, comparing without
 * regard to case, and replacing invalid bytes. Each has its own table and parameterized test;
 * trimming and replacing share one row type, as both map a string to a string. Besides ordinary
 * text, the tables hold look-alike characters and malformed sequences, where a version working on
 * single bytes or on ASCII alone would give another answer.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

struct TextCase {
  std::string name;
  std::string in;
  std::string want;
};

class TrimSpaceTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TrimSpaceTest, TrimsUnicodeWhiteSpace) { EXPECT_EQ(TrimSpace(GetParam().in), GetParam().want); }

// Trimming has to decode characters: c2 a0 is U+00A0, a space, but a lone a0 is an invalid byte
// and stays, which also keeps the space before it. U+200C has no width, yet it does not count as
// white space.
INSTANTIATE_TEST_SUITE_P(Texts, TrimSpaceTest,
                         ::testing::ValuesIn(std::vector<TextCase>{
                             {"nothing_to_trim", "COM1", "COM1"},
                             {"ascii_both_ends", " \t\r\n\v\fCOM 1 \n", "COM 1"},
                             {"only_space", " \t ", ""},
                             {"empty", "", ""},
                             {"no_break_and_ideographic_space", "\xc2\xa0x\xe3\x80\x80", "x"},
                             {"next_line_and_em_space", "\xc2\x85x\xe2\x80\x83", "x"},
                             {"zero_width_non_joiner_is_not_space", "\xe2\x80\x8cx", "\xe2\x80\x8cx"},
                             {"persian_kept", " \u067e\u0644\u0627\u06a9 ", "\u067e\u0644\u0627\u06a9"},
                             {"invalid_byte_at_end_kept", "x \xa0", "x \xa0"},
                         }),
                         [](const auto& row) { return row.param.name; });

struct FoldCase {
  std::string name;
  std::string a;
  std::string b;
  bool equal;
};

class EqualFoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(EqualFoldTest, ComparesUnderSimpleCaseFolding) {
  EXPECT_EQ(EqualFold(GetParam().a, GetParam().b), GetParam().equal);
  // The swapped call checks that the result does not depend on the order of the arguments.
  EXPECT_EQ(EqualFold(GetParam().b, GetParam().a), GetParam().equal);
}

// Folding maps one character to one: U+03C2 and U+03A3 both fold to U+03C3, and U+1E9E folds to
// U+00DF, but U+00DF never equals the two letters ss. Bytes ff and fe both count as the
// replacement character, so they compare equal.
INSTANTIATE_TEST_SUITE_P(Texts, EqualFoldTest,
                         ::testing::ValuesIn(std::vector<FoldCase>{
                             {"ascii", "staleAfterMs", "STALEAFTERMS", true},
                             {"long_s", "\u017fcale", "Scale", true},
                             {"kelvin_sign", "to\u212aen", "TOKEN", true},
                             {"greek_final_sigma", "\u03c2", "\u03a3", true},
                             {"capital_sharp_s", "\u1e9e", "\u00df", true},
                             {"persian_unchanged", "\u067e\u0644\u0627\u06a9", "\u067e\u0644\u0627\u06a9",
                              true},
                             {"dotted_capital_i_is_no_i", "\u0130d", "id", false},
                             {"dotless_i_is_no_i", "\u0131d", "id", false},
                             {"sharp_s_is_not_ss", "\u00df", "ss", false},
                             {"prefix", "scal", "scale", false},
                             {"empty", "", "", true},
                             {"invalid_bytes_as_replacement", "\xff", "\xfe", true},
                         }),
                         [](const auto& row) { return row.param.name; });

class ToValidUtf8Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(ToValidUtf8Test, ReplacesEachBadByte) { EXPECT_EQ(ToValidUtf8(GetParam().in), GetParam().want); }

// The bytes ef bf bd are U+FFFD, so a bad byte grows to three: e2 82 becomes six bytes. The
// overlong form c0 af, the surrogate ed a0 80 and f4 90 80 80, which would be U+110000, are bad in
// all their bytes, not replaced once as a unit.
INSTANTIATE_TEST_SUITE_P(Texts, ToValidUtf8Test,
                         ::testing::ValuesIn(std::vector<TextCase>{
                             {"valid_unchanged", "a\u067e\xf0\x9f\x98\x80", "a\u067e\xf0\x9f\x98\x80"},
                             {"lone_continuation",
                              "a\x80"
                              "b",
                              "a\xef\xbf\xbd"
                              "b"},
                             {"truncated_sequence", "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
                             {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
                             {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                             {"above_max", "\xf4\x90\x80\x80",
                              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::base
