/*
 * Checks the JSON writer byte for byte: layout, key order, string escapes and number text. Two
 * tables drive parameterized tests, one pairing a value and an indent with the whole output, the
 * other pairing a double with its text, and a row's name becomes the test's name. Separate tests
 * cover the checked writer, which returns an error where the plain one writes null, and objects
 * built from a map. Whole strings are compared, so a stray space or a lost final line feed fails.
 */
#include "base/json_write.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

namespace json = boost::json;

// An indent of 0 gives one compact line; a positive one is the number of spaces per level. Names
// may hold just letters, digits and underscores, because GoogleTest takes them as test names.
struct WriteCase {
  std::string name;
  json::value in;
  int indent;
  std::string want;
};

class WriteJsonTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteJsonTest, WritesBytes) {
  EXPECT_EQ(WriteJson(GetParam().in, GetParam().indent), GetParam().want);
}

// The key z goes in before a, so a writer that sorted keys would fail; Boost.JSON objects keep
// insertion order. Empty containers appear at the top level and inside the array.
json::value Nested() {
  json::object inner;
  inner["b"] = true;
  inner["n"] = nullptr;
  json::object o;
  o["z"] = "first";
  o["a"] = json::array{1, "two", json::object{}};
  o["empty"] = json::object{};
  o["list"] = json::array{};
  o["inner"] = inner;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, WriteJsonTest,
    ::testing::ValuesIn(std::vector<WriteCase>{
        {"compact_keeps_key_order", Nested(), 0,
         "{\"z\":\"first\",\"a\":[1,\"two\",{}],\"empty\":{},\"list\":[],\"inner\":{\"b\":true,\"n\":null}}"
         "\n"},
        {"indent_two", Nested(), 2,
         "{\n"
         "  \"z\": \"first\",\n"
         "  \"a\": [\n"
         "    1,\n"
         "    \"two\",\n"
         "    {}\n"
         "  ],\n"
         "  \"empty\": {},\n"
         "  \"list\": [],\n"
         "  \"inner\": {\n"
         "    \"b\": true,\n"
         "    \"n\": null\n"
         "  }\n"
         "}\n"},
        {"indent_four", json::object{{"k", json::array{false}}}, 4,
         "{\n    \"k\": [\n        false\n    ]\n}\n"},
        {"scalar_gets_line_feed", json::value(7), 2, "7\n"},
        {"empty_object_indented", json::object{}, 2, "{}\n"},
        {"null", json::value(nullptr), 0, "null\n"},
        {"html_characters", json::value("<a href=x>&</a>"), 0,
         "\"\\u003ca href=x\\u003e\\u0026\\u003c/a\\u003e\"\n"},
        {"quote_backslash", json::value("a\"b\\c"), 0, "\"a\\\"b\\\\c\"\n"},
        {"short_control_escapes", json::value("\n\r\t"), 0, "\"\\n\\r\\t\"\n"},
        {"other_controls", json::value(std::string("\x00\x01\b\f\x1f", 5)), 0,
         "\"\\u0000\\u0001\\u0008\\u000c\\u001f\"\n"},
        {"del_kept", json::value("\x7f"), 0, "\"\x7f\"\n"},
        {"line_separators",
         json::value("a\xe2\x80\xa8"
                     "b\xe2\x80\xa9"),
         0, "\"a\\u2028b\\u2029\"\n"},
        {"invalid_byte_replaced",
         json::value("a\xff"
                     "b"),
         0, "\"a\\ufffdb\"\n"},
        {"truncated_sequence_each_byte", json::value("\xe2\x82"), 0, "\"\\ufffd\\ufffd\"\n"},
        {"encoded_surrogate", json::value("\xed\xa0\x80"), 0, "\"\\ufffd\\ufffd\\ufffd\"\n"},
        {"persian_raw", json::value("\u067e\u0644\u0627\u06a9"), 0, "\"\u067e\u0644\u0627\u06a9\"\n"},
        {"keys_escaped_too", json::object{{"<k>", 1}}, 0, "{\"\\u003ck\\u003e\":1}\n"},
        {"int64_extremes",
         json::array{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, 0,
         "[-9223372036854775808,9223372036854775807]\n"},
        {"uint64_max", json::value(std::numeric_limits<uint64_t>::max()), 0, "18446744073709551615\n"},
    }),
    [](const auto& row) { return row.param.name; });

struct NumberCase {
  std::string name;
  double in;
  std::string want;
};

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, ShortestForm) {
  EXPECT_EQ(JsonNumber(GetParam().in), GetParam().want);
  // The table holds bare numbers, while a whole document also ends in a line feed.
  EXPECT_EQ(WriteJson(json::value(GetParam().in)), GetParam().want + "\n");
}

// Nonzero magnitudes from 1e-6 up to but not including 1e21 are plain, others use an exponent.
// 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself rounds to
// 9007199254740992.
INSTANTIATE_TEST_SUITE_P(Doubles, JsonNumberTest,
                         ::testing::ValuesIn(std::vector<NumberCase>{
                             {"thousand_as_integer", 1000.0, "1000"},
                             {"one", 1.0, "1"},
                             {"half", 0.5, "0.5"},
                             {"zero", 0.0, "0"},
                             {"negative_zero", -0.0, "-0"},
                             {"million_plain", 1e6, "1000000"},
                             {"below_1e21_plain", 1e20, "100000000000000000000"},
                             {"from_1e21_exponent", 1e21, "1e+21"},
                             {"negative_large", -1.25e22, "-1.25e+22"},
                             {"smallest_plain", 1e-6, "0.000001"},
                             {"below_1e_minus_6_exponent", 1e-7, "1e-7"},
                             {"two_digit_exponent", 1.5e-10, "1.5e-10"},
                             {"round_trip_digits", 0.1 + 0.2, "0.30000000000000004"},
                             {"large_integer_valued", 9007199254740993.0, "9007199254740992"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(WriteJsonChecked, RefusesNumbersJsonCannotHold) {
  const json::value nan = json::object{{"m", std::nan("")}};
  EXPECT_EQ(WriteJson(nan), "{\"m\":null}\n");
  auto r = WriteJsonChecked(nan, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "json: unsupported value: NaN");
  // The bad number sits second in an array, so the check has to reach nested values.
  auto inf = WriteJsonChecked(json::array{1, -std::numeric_limits<double>::infinity()});
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().message, "json: unsupported value: -Inf");
  auto ok = WriteJsonChecked(json::object{{"m", 0.5}}, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "{\n  \"m\": 0.5\n}\n");
}

TEST(SortedObject, WritesKeysInByteOrder) {
  // Persian keys sort after ASCII by their bytes; the empty key sorts first.
  const std::map<std::string, std::string> m{{"\u0628", "b"}, {"Z", "z"}, {"a", "<"}, {"", "e"}};
  // The first bytes are 0x5a for Z, 0x61 for a and 0xd8 for the Persian letter; std::string
  // compares them as unsigned.
  EXPECT_EQ(WriteJson(SortedObject(m)), "{\"\":\"e\",\"Z\":\"z\",\"a\":\"\\u003c\",\"\u0628\":\"b\"}\n");
}

}  // namespace
}  // namespace kesto::base
