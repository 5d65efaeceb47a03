#include "api/body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::api {
namespace {

using kesto::testing::PrintTo;

struct BodyCase {
  std::string name;
  std::string body;
  bool ok;
  std::string err_begins;  // start of the error text when not ok
};

class ParseBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ParseBodyTest, TakesExactlyOneValue) {
  auto got = ParseBody(GetParam().body);
  ASSERT_EQ(got.has_value(), GetParam().ok) << (got ? "" : got.error().message);
  if (!GetParam().ok) {
    EXPECT_EQ(got.error().message.rfind(GetParam().err_begins, 0), 0u) << got.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseBodyTest,
    ::testing::ValuesIn(std::vector<BodyCase>{
        {"object", R"({"a":1})", true, ""},
        {"object_with_trailing_space", "{\"a\":1} \r\n\t", true, ""},
        {"number_at_end", "12", true, ""},
        {"two_objects", R"({"a":1}{"b":2})", false, "unexpected data after the JSON object"},
        {"two_objects_spaced", "{} \n {}", false, "unexpected data after the JSON object"},
        {"two_numbers", "1 2", false, "unexpected data after the JSON object"},
        {"trailing_garbage", "{} x", false, "json: "},
        {"empty", "", false, "json: "},
        {"only_space", "  \n", false, "json: "},
        {"truncated", R"({"a":)", false, "json: "},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::api
