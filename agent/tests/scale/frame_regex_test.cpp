#include "scale/frame_regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scale/parser.h"
#include "scale/profile.h"
#include "scale/profile_texts.h"

namespace kesto::scale {
namespace {

// `groups` capture groups in all, the last one w, then `repeats` blocks of 1000 optional digits.
std::string Expression(int groups, int repeats) {
  std::string re;
  for (int i = 1; i < groups; ++i) re += "(?P<g" + std::to_string(i) + R"(>\d?))";
  re += R"((?P<w>\d+))";
  for (int i = 0; i < repeats; ++i) re += "(?:1?){1000}";
  return re;
}

struct CostCase {
  std::string name;
  std::string regex;
  std::string parser_error;    // prefix of NewParser's message; empty: it builds
  std::string validate_error;  // prefix of Validate's message; empty: it passes
};

class FrameRegexCostTest : public ::testing::TestWithParam<CostCase> {};

// Thousands of groups made one frame take seconds to match; an expression past the engine's memory
// budget would take that much memory for every compiled copy.
TEST_P(FrameRegexCostTest, RefusesExpressionsThatCostTooMuch) {
  Profile p = Presets().at("generic_kg");
  p.frameRegex = GetParam().regex;
  const auto parser = NewParser(p);
  const auto valid = Validate(p);
  if (GetParam().parser_error.empty()) {
    EXPECT_TRUE(parser.has_value()) << parser.error().message;
    EXPECT_TRUE(valid.has_value()) << valid.error().message;
    return;
  }
  ASSERT_FALSE(parser.has_value());
  EXPECT_EQ(parser.error().message.substr(0, GetParam().parser_error.size()), GetParam().parser_error)
      << parser.error().message;
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(valid.error().message.substr(0, GetParam().validate_error.size()), GetParam().validate_error)
      << valid.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, FrameRegexCostTest,
    ::testing::ValuesIn(std::vector<CostCase>{
        {"thirty_two_groups_build", Expression(kMaxFrameGroups, 0), "", ""},
        {"thirty_three_groups_refused", Expression(kMaxFrameGroups + 1, 0),
         "frameRegex: too many capture groups: 33 (at most 32)", std::string(kTooManyGroups)},
        {"three_thousand_groups_refused", Expression(3001, 0), "frameRegex: too many capture groups: 3001",
         std::string(kTooManyGroups)},
        {"program_within_the_budget_builds", Expression(1, 20), "", ""},
        {"program_past_the_budget_refused", Expression(1, 60), "frameRegex: pattern too large",
         std::string(kBadFrameRegexPrefix) + "pattern too large"},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::scale
