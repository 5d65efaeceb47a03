#include "scale/terminator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

struct UnescapeCase {
  std::string name;
  std::string escaped;
  std::string bytes;  // expected when error is empty
  std::string error;
};

class UnescapeTerminatorTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTerminatorTest, TurnsEscapesIntoBytes) {
  const auto& c = GetParam();
  const auto got = UnescapeTerminator(c.escaped);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.bytes);
  } else {
    ASSERT_FALSE(got.has_value()) << "got bytes " << *got;
    EXPECT_EQ(got.error().message, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, UnescapeTerminatorTest,
                         ::testing::ValuesIn(std::vector<UnescapeCase>{
                             {"cr_lf", R"(\r\n)", "\r\n", ""},
                             {"hex_lower", R"(\x0d)", "\r", ""},
                             {"hex_upper_etx", R"(\x0D\x03)", "\r\x03", ""},
                             {"hex_high_byte", R"(\xff)", "\xff", ""},
                             {"plain_byte", ";", ";", ""},
                             {"backslash", R"(\\)", "\\", ""},
                             {"tab_and_lf", R"(\t\n)", "\t\n", ""},
                             {"mixed_text", R"(END\r)", "END\r", ""},
                             {"multibyte_copied", "ب", "ب", ""},
                             {"literal_control_copied", "\x03", "\x03", ""},
                             {"empty", "", "", "terminator is empty"},
                             {"short_hex", R"(\x3)", "", R"(short \x escape in "\\x3")"},
                             {"hex_without_digits", R"(ab\x)", "", R"(short \x escape in "ab\\x")"},
                             {"bad_hex_first", R"(\xg1)", "", R"(bad \x escape in "\\xg1")"},
                             {"bad_hex_second", R"(\x1g)", "", R"(bad \x escape in "\\x1g")"},
                             {"unknown_escape", R"(\q)", "", R"(unknown escape \q in "\\q")"},
                             {"unknown_escape_multibyte", "\\ب", "", "unknown escape \\ب in \"\\\\ب\""},
                             {"dangling", R"(ab\)", "", R"(dangling backslash in "ab\\")"},
                             {"first_failure_wins", R"(\r\q\)", "", R"(unknown escape \q in "\\r\\q\\")"},
                             {"control_bytes_quoted", "\x03\\", "", R"(dangling backslash in "\x03\\")"},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::scale
