/*
 * Checks UTF-8 validation, the UTF-16 length and the text made for display against one table of
 * byte strings. Each row goes through all three functions, except that the length is asked only of
 * valid bytes. Valid text must come back from ToDisplayText unchanged.
 */
#include "framework/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::framework {
namespace {

struct Utf8Case {
  std::string name;
  std::string bytes;
  bool valid;
  size_t utf16_units;   // when valid
  std::string display;  // ToDisplayText
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const Utf8Case& row, std::ostream* os) { *os << row.name; }

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, ChecksCountsAndShows) {
  const auto& c = GetParam();
  EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
  // The 0 in the invalid rows is a filler that no check reads.
  if (c.valid) {
    EXPECT_EQ(Utf16Length(c.bytes), c.utf16_units);
  }
  EXPECT_EQ(ToDisplayText(c.bytes), c.display);
}

// The UTF-8 form of U+FFFD, the replacement character.
const std::string kBad = "\xEF\xBF\xBD";

// In these rows each rejected byte yields its own mark, not each sequence: the three bytes of
// "surrogate" give three, while "ok" before a cut-off lead byte is kept and followed by one.
// Lengths count UTF-16 units, so the six Persian letters give 6 from 12 bytes, and one four-byte
// character gives 2.
INSTANTIATE_TEST_SUITE_P(Bytes, Utf8TextTest,
                         ::testing::ValuesIn(std::vector<Utf8Case>{
                             {"empty", "", true, 0, ""},
                             {"ascii", "config.json", true, 11, "config.json"},
                             {"nul_is_a_character", std::string("a\0b", 3), true, 3, std::string("a\0b", 3)},
                             {"persian_two_byte", "باسکول", true, 6, "باسکول"},
                             {"three_byte", "\xE2\x82\xAC", true, 1, "\xE2\x82\xAC"},
                             {"four_byte_is_a_pair", "\xF0\x9F\x94\x91", true, 2, "\xF0\x9F\x94\x91"},
                             {"highest_code_point", "\xF4\x8F\xBF\xBF", true, 2, "\xF4\x8F\xBF\xBF"},
                             {"lone_continuation", "a\x80", false, 0, "a" + kBad},
                             {"overlong_slash", "\xC0\xAF", false, 0, kBad + kBad},
                             {"overlong_three_byte", "\xE0\x80\xAF", false, 0, kBad + kBad + kBad},
                             {"surrogate", "\xED\xA0\x80", false, 0, kBad + kBad + kBad},
                             {"above_unicode", "\xF4\x90\x80\x80", false, 0, kBad + kBad + kBad + kBad},
                             {"truncated_at_end", "ok\xD8", false, 0, "ok" + kBad},
                             {"latin1_byte", "caf\xE9", false, 0, "caf" + kBad},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora::framework
