/*
 * Checks the parsing of what a camera may send: media types with parameters, form bodies, query
 * strings and percent escapes. Form bodies are parsed strictly, where one bad pair fails the whole
 * body, while queries are parsed leniently and lose only the bad pair. Both give an ordered list
 * that keeps repeated names, which Flatten turns into a map.
 */
#include "plate/form.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

struct MediaCase {
  std::string name;
  std::string value;
  std::string type;
  std::map<std::string, std::string> params;
};

class MediaTypeTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaTypeTest, SplitsTypeAndParameters) {
  MediaType got = ParseMediaType(GetParam().value);
  EXPECT_EQ(got.type, GetParam().type);
  EXPECT_EQ(got.params, GetParam().params);
}

// Type and parameters fail separately. A bad parameter drops all parameters, even the good
// boundary before it, but keeps the type; a bad type leaves both empty. Names are lower-cased and
// values keep their case.
INSTANTIATE_TEST_SUITE_P(
    Values, MediaTypeTest,
    ::testing::ValuesIn(std::vector<MediaCase>{
        {"plain", "application/json", "application/json", {}},
        {"lower_cased_with_charset",
         " Application/JSON ; Charset=UTF-8",
         "application/json",
         {{"charset", "UTF-8"}}},
        {"quoted_boundary",
         "multipart/form-data; boundary=\"a b;c\\\"d\"",
         "multipart/form-data",
         {{"boundary", "a b;c\"d"}}},
        {"trailing_semicolon", "text/plain;", "text/plain", {}},
        {"disposition",
         "form-data; name=\"plate\"; filename=\"p.xml\"",
         "form-data",
         {{"name", "plate"}, {"filename", "p.xml"}}},
        {"malformed_parameter_drops_all", "multipart/mixed; boundary=x; junk", "multipart/mixed", {}},
        {"repeated_parameter_drops_all", "multipart/mixed; boundary=x; boundary=y", "multipart/mixed", {}},
        {"unterminated_quote", "multipart/mixed; boundary=\"x", "multipart/mixed", {}},
        {"malformed_type", "text/", "", {}},
        {"two_slashes", "a/b/c", "", {}},
        {"empty", "", "", {}},
    }),
    [](const auto& row) { return row.param.name; });

// `fields` is compared only when `ok` is true.
struct FormCase {
  std::string name;
  std::string body;
  bool ok;
  FieldList fields;
};

class FormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormTest, ParsesStrictly) {
  auto got = ParseFormStrict(GetParam().body);
  ASSERT_EQ(got.has_value(), GetParam().ok);
  if (got) {
    EXPECT_EQ(*got, GetParam().fields);
  }
}

// %D8%A8 is the UTF-8 form of U+0628, and the digits after it are plain text. The empty pair in
// "&&" is skipped, and a name without "=" gets an empty value.
INSTANTIATE_TEST_SUITE_P(Bodies, FormTest,
                         ::testing::ValuesIn(std::vector<FormCase>{
                             {"pairs_and_escapes",
                              "plate=12%D8%A834567&camera=gate+1&&flag",
                              true,
                              {{"plate", "12\u062834567"}, {"camera", "gate 1"}, {"flag", ""}}},
                             {"repeated_names_kept_in_order", "a=1&a=2", true, {{"a", "1"}, {"a", "2"}}},
                             {"bad_escape", "plate=%zz", false, {}},
                             {"short_escape", "plate=%4", false, {}},
                             {"semicolon", "a=1;b=2", false, {}},
                             {"empty", "", true, {}},
                         }),
                         [](const auto& row) { return row.param.name; });

// The trailing "&" adds no field, so the first body sits exactly at the limit and "g=2" is one
// over.
TEST(FormTest, LimitsFieldCount) {
  std::string body;
  for (std::size_t i = 0; i < kMaxFormFields; ++i) body += "f=1&";
  EXPECT_TRUE(ParseFormStrict(body).has_value());
  EXPECT_FALSE(ParseFormStrict(body + "g=2").has_value());
}

// "+%2012+" decodes to two spaces, 12 and a space; Flatten trims that to "12" and keeps it over
// the later "2", as the first value wins.
TEST(FormTest, LenientQueryDropsBadPairsAndFlattenTrims) {
  FieldList q = ParseQueryLenient("plate=+%2012+&bad=%zz&x;y=1&plate=2&camera=%20in");
  EXPECT_EQ(q, (FieldList{{"plate", "  12 "}, {"plate", "2"}, {"camera", " in"}}));
  EXPECT_EQ(Flatten(q), (Form{{"plate", "12"}, {"camera", "in"}}));
}

// Only the query form turns a space into "+" and back, so it must escape a real "+"; the path form
// leaves "+", "&" and "=" alone.
TEST(EscapeTest, PathAndQueryForms) {
  EXPECT_EQ(PathEscape("a b/c?d&e+f=g~"), "a%20b%2Fc%3Fd&e+f=g~");
  EXPECT_EQ(QueryEscape("a b/c?d&e+f=g~"), "a+b%2Fc%3Fd%26e%2Bf%3Dg~");
  EXPECT_EQ(PathUnescape("a+b%2F"), "a+b/");
  EXPECT_EQ(QueryUnescape("a+b%2F"), "a b/");
  EXPECT_FALSE(PathUnescape("%G0").has_value());
}

}  // namespace
}  // namespace kesto::plate
