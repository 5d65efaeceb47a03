/*
 * Checks the two stages of reading JSON: ParseJson turns text into a Boost value, and JsonFields
 * copies the members of an object into bound C++ fields. The first table compares the serialized
 * value or part of the error. The second parses a document, decodes it into a Record full of
 * defaults, and compares either the exact error message or the resulting fields. Two smaller tests
 * cover keys that differ only in case and the helpers that recognise an unknown-field error.
 */
#include "base/json_read.h"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

namespace json = boost::json;

// An empty `want` can stand for failure because a serialized value is never empty text.
// `error_part` need only occur somewhere in the message.
struct ParseCase {
  std::string name;
  std::string text;
  std::string want;  // the value compacted by Boost, or "" when parsing fails
  std::string error_part;
};

class ParseJsonTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseJsonTest, ReadsFirstValue) {
  auto r = ParseJson(GetParam().text);
  if (GetParam().want.empty()) {
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(GetParam().error_part), std::string::npos) << r.error().message;
    // rfind with position 0 looks at the start alone, so this is a prefix check.
    EXPECT_EQ(r.error().message.rfind("json: ", 0), 0u) << r.error().message;
  } else {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(json::serialize(*r), GetParam().want);
  }
}

// Nest(2) gives "[[]]". The depth must not be negative, as the cast would turn it into a huge
// length.
std::string Nest(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The offset reported for a bad token is where the token starts: in {"a":tru} the "t" is at 5,
// though the text goes wrong only at the brace. Whatever follows the first value is not looked at,
// even when it is not JSON. The lone byte 0xff passes through parsing unchanged; it is replaced
// only when a text field is decoded. Depth 64 is the last one accepted.
INSTANTIATE_TEST_SUITE_P(Texts, ParseJsonTest,
                         ::testing::ValuesIn(std::vector<ParseCase>{
                             {"object", R"({"a":1})", R"({"a":1})", ""},
                             {"trailing_garbage_ignored", "{\"a\":1}\nnot json at all", R"({"a":1})", ""},
                             {"second_value_ignored", R"({"a":1}{"b":2})", R"({"a":1})", ""},
                             {"leading_white_space", " \r\n\t[true]", "[true]", ""},
                             {"invalid_utf8_accepted", "\"\xff\"", "\"\xff\"", ""},
                             {"nesting_at_limit", Nest(64), Nest(64), ""},
                             {"nesting_over_limit", Nest(65), "", "deeper than 64"},
                             {"empty", "", "", "empty"},
                             {"white_space_only", "  \n", "", "empty"},
                             {"truncated", R"({"a":)", "", "offset"},
                             {"bad_token", R"({"a":tru})", "", "offset 5"},
                             {"trailing_comma", R"({"a":1,})", "", "offset"},
                             {"comment", "// x\n{}", "", "offset 0"},
                         }),
                         [](const auto& row) { return row.param.name; });

// A record with one field of each kind, and a nested one, for the decoding tables.
struct Inner {
  // The defaults differ from zero and empty, so a row can tell a field left alone from one that
  // was cleared.
  int64_t count = 5;
  std::string label = "in";
};

struct Record {
  std::string name = "default";
  bool enabled = true;
  int64_t baud = 9600;
  double multiplier = 1;
  // Optional, so that an absent list and an empty one stay distinct: null gives the first, [] the
  // second.
  std::optional<std::vector<std::string>> list;
  std::optional<std::map<std::string, std::string>> map;
  Inner inner;
  std::optional<json::value> inner_raw;

  // The bindings are built anew on each call and point into this Record, so they need not outlive
  // it. The key "inner" is bound twice, once decoded and once raw, and one member of the document
  // feeds both.
  Result<void> Decode(const json::value& v, Strictness s) {
    return JsonFields()
        .Text("name", &name)
        .Bool("enabled", &enabled)
        .Int("baud", &baud)
        .Double("multiplier", &multiplier)
        .TextList("list", &list)
        .TextMap("map", &map)
        .Object("inner",
                [this](const json::value& iv, Strictness is) {
                  // The strictness is handed down, so unknown keys are judged alike at both
                  // levels. This decoder knows only "count"; the outer one adds the prefix that
                  // makes an error say "inner.count".
                  return JsonFields().Int("count", &inner.count).Text("label", &inner.label).Decode(iv, is);
                })
        .Raw("inner", &inner_raw)
        .Decode(v, s);
  }
};

struct DecodeCase {
  std::string name;
  std::string text;
  Strictness strictness;
  std::string error;  // exact message; empty when decoding succeeds
  // Runs only after a successful decode; the failure rows leave it null.
  std::function<void(const Record&)> check;
};

class JsonFieldsTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JsonFieldsTest, Decodes) {
  const auto& c = GetParam();
  auto v = ParseJson(c.text);
  // Each row must at least parse, also those that expect an error. 1e400, for instance, is read as
  // infinity and refused only by the decoding.
  ASSERT_TRUE(v) << v.error().message;
  Record rec;
  auto r = rec.Decode(*v, c.strictness);
  // After a failure only the message is checked; what the Record then holds is left open.
  if (!c.error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    return;
  }
  ASSERT_TRUE(r) << r.error().message;
  if (c.check) c.check(rec);
}

const auto kStrict = Strictness::kStrict;
const auto kLenient = Strictness::kLenient;

// Keys are handled in document order: the last duplicate wins, but the first failure is the one
// reported. Integers are judged by how they are written, so 1e3 is refused for an int64 although
// its value is whole, and 9223372036854775808 is refused for being one above the maximum. The
// lenient mode passes over unknown keys but not wrong types. An unknown nested key is reported by
// its bare name, while a type error carries the path.
INSTANTIATE_TEST_SUITE_P(
    Records, JsonFieldsTest,
    ::testing::ValuesIn(std::vector<DecodeCase>{
        {"empty_object_keeps_everything", "{}", kStrict, "",
         [](const Record& r) {
           EXPECT_EQ(r.name, "default");
           EXPECT_TRUE(r.enabled);
           EXPECT_EQ(r.baud, 9600);
           EXPECT_FALSE(r.list);
           EXPECT_FALSE(r.inner_raw);
           EXPECT_EQ(r.inner.count, 5);
         }},
        {"present_keys_replace",
         R"({"name":"x","enabled":false,"baud":19200,"multiplier":0.5,"list":["a",null],"map":{"":"e","K":"v"}})",
         kStrict, "",
         [](const Record& r) {
           EXPECT_EQ(r.name, "x");
           EXPECT_FALSE(r.enabled);
           EXPECT_EQ(r.baud, 19200);
           EXPECT_EQ(r.multiplier, 0.5);
           // A null inside a list becomes an empty string and keeps its place; a number there
           // would be an error.
           EXPECT_EQ(r.list, (std::vector<std::string>{"a", ""}));
           EXPECT_EQ(r.map, (std::map<std::string, std::string>{{"", "e"}, {"K", "v"}}));
         }},
        {"null_keeps_plain_fields", R"({"name":null,"enabled":null,"baud":null,"multiplier":null})", kStrict,
         "",
         [](const Record& r) {
           // For fields that are not optional, null means the same as leaving the key out.
           EXPECT_EQ(r.name, "default");
           EXPECT_TRUE(r.enabled);
           EXPECT_EQ(r.baud, 9600);
           EXPECT_EQ(r.multiplier, 1);
         }},
        {"null_makes_list_and_map_absent", R"({"list":["a"],"map":{"a":"b"},"list":null,"map":null})",
         kStrict, "",
         [](const Record& r) {
           // The later null undoes the list and map that the same document set earlier.
           EXPECT_FALSE(r.list);
           EXPECT_FALSE(r.map);
         }},
        {"empty_list_is_present", R"({"list":[]})", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.list, std::vector<std::string>{}); }},
        {"case_insensitive_key", R"({"BAUD":1200,"Name":"n"})", kStrict, "",
         [](const Record& r) {
           EXPECT_EQ(r.baud, 1200);
           EXPECT_EQ(r.name, "n");
         }},
        {"last_duplicate_wins_across_case", R"({"baud":1,"Baud":2,"baud":3,"BAUD":4})", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.baud, 4); }},
        {"nested_over_defaults", R"({"inner":{"count":7}})", kStrict, "",
         [](const Record& r) {
           EXPECT_EQ(r.inner.count, 7);
           // The object is laid over the existing Inner, so a key it lacks keeps its default.
           EXPECT_EQ(r.inner.label, "in");
           ASSERT_TRUE(r.inner_raw);
           EXPECT_TRUE(r.inner_raw->is_object());
         }},
        {"nested_null_keeps_record_raw_sees_it", R"({"inner":null})", kStrict, "",
         [](const Record& r) {
           EXPECT_EQ(r.inner.count, 5);
           ASSERT_TRUE(r.inner_raw);
           // Null leaves the decoded Inner alone, but the raw binding records it, which tells an
           // explicit null from a missing key.
           EXPECT_TRUE(r.inner_raw->is_null());
         }},
        {"number_kinds_for_double", R"({"multiplier":1000})", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.multiplier, 1000.0); }},
        {"int_extremes", R"({"baud":-9223372036854775808})", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.baud, INT64_MIN); }},
        {"int_max_as_unsigned", R"({"baud":9223372036854775807})", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.baud, INT64_MAX); }},
        {"invalid_utf8_text_replaced", "{\"name\":\"a\xff\"}", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.name, "a\xef\xbf\xbd"); }},
        {"lenient_ignores_unknown", R"({"foo":1,"inner":{"bar":2,"count":3},"baud":2})", kLenient, "",
         [](const Record& r) {
           EXPECT_EQ(r.baud, 2);
           EXPECT_EQ(r.inner.count, 3);
         }},
        {"null_document_changes_nothing", "null", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.name, "default"); }},
        {"strict_unknown_key", R"({"baud":1,"foo":2})", kStrict, R"(json: unknown field "foo")", nullptr},
        {"strict_unknown_nested_key", R"({"inner":{"foo":2}})", kStrict, R"(json: unknown field "foo")",
         nullptr},
        {"unknown_key_quoted", "{\"a\\\"b\\n\":1}", kStrict, R"(json: unknown field "a\"b\n")", nullptr},
        {"map_takes_any_key", R"({"map":{"foo":"bar"}})", kStrict, "",
         [](const Record& r) { EXPECT_EQ(r.map->at("foo"), "bar"); }},
        {"first_failure_wins", R"({"foo":1,"baud":"x"})", kStrict, R"(json: unknown field "foo")", nullptr},
        {"string_into_int", R"({"baud":"9600"})", kStrict,
         "json: cannot unmarshal string into field baud of type int64", nullptr},
        {"fraction_into_int", R"({"baud":1.5})", kStrict,
         "json: cannot unmarshal number 1.5 into field baud of type int64", nullptr},
        {"exponent_into_int", R"({"baud":1e3})", kStrict,
         "json: cannot unmarshal number 1000 into field baud of type int64", nullptr},
        {"int_out_of_range", R"({"baud":9223372036854775808})", kStrict,
         "json: cannot unmarshal number 9223372036854775808 into field baud of type int64", nullptr},
        {"number_into_text", R"({"name":5})", kStrict,
         "json: cannot unmarshal number 5 into field name of type string", nullptr},
        {"string_into_bool", R"({"enabled":"true"})", kStrict,
         "json: cannot unmarshal string into field enabled of type bool", nullptr},
        {"number_beyond_double", R"({"multiplier":1e400})", kStrict,
         "json: cannot unmarshal number +Inf into field multiplier of type float64", nullptr},
        {"bool_into_double", R"({"multiplier":true})", kStrict,
         "json: cannot unmarshal bool into field multiplier of type float64", nullptr},
        {"object_into_list", R"({"list":{}})", kStrict,
         "json: cannot unmarshal object into field list of type []string", nullptr},
        {"number_in_list", R"({"list":["a",1]})", kStrict,
         "json: cannot unmarshal number 1 into field list of type string", nullptr},
        {"array_into_map", R"({"map":[]})", kStrict,
         "json: cannot unmarshal array into field map of type map[string]string", nullptr},
        {"number_in_map", R"({"map":{"k":1}})", kStrict,
         "json: cannot unmarshal number 1 into field map.k of type string", nullptr},
        {"nested_type_error_has_path", R"({"inner":{"count":"x"}})", kStrict,
         "json: cannot unmarshal string into field inner.count of type int64", nullptr},
        {"nested_not_object", R"({"inner":[1]})", kStrict,
         "json: cannot unmarshal array into field inner of type object", nullptr},
        {"lenient_still_refuses_types", R"({"inner":{"count":true}})", kLenient,
         "json: cannot unmarshal bool into field inner.count of type int64", nullptr},
        {"document_not_object", "[1]", kStrict, "json: cannot unmarshal array into value of type object",
         nullptr},
    }),
    [](const auto& row) { return row.param.name; });

TEST(JsonFieldsMatching, ExactKeyPreferredOverCaseFold) {
  // Two fields whose keys differ only in case: each exact key reaches its own field, and a third
  // spelling reaches the first one bound.
  std::string lower, upper;
  JsonFields f;
  f.Text("key", &lower).Text("KEY", &upper);
  // The document has the keys in the opposite order to the bindings, so neither position nor case
  // folding alone could pass: folding would send both values to `lower` and leave `upper` empty.
  auto v = ParseJson(R"({"KEY":"u","key":"l"})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(f.Decode(*v, Strictness::kStrict));
  EXPECT_EQ(lower, "l");
  EXPECT_EQ(upper, "u");
  auto v2 = ParseJson(R"({"Key":"first"})");
  ASSERT_TRUE(v2);
  // The same bindings serve a second document. `upper` is not mentioned in it and so keeps the "u"
  // from the first.
  ASSERT_TRUE(f.Decode(*v2, Strictness::kStrict));
  EXPECT_EQ(lower, "first");
  EXPECT_EQ(upper, "u");
}

TEST(UnknownField, IsRecognisedAndGivesQuotedKey) {
  const Error unknown = MakeError(R"(json: unknown field "a\"b")");
  EXPECT_TRUE(IsUnknownField(unknown));
  // The key comes back as it stands in the message, with its quotes and escapes, not decoded.
  EXPECT_EQ(UnknownFieldKey(unknown), R"("a\"b")");
  const Error other = MakeError("json: cannot unmarshal string into field x of type int64");
  EXPECT_FALSE(IsUnknownField(other));
  // An error of another kind yields an empty string, without the quotes that a real key has.
  EXPECT_EQ(UnknownFieldKey(other), "");
}

}  // namespace
}  // namespace kesto::base
