#include "api/test_parse.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "scale/profile.h"
#include "support/test_support.h"

namespace kesto::api {
namespace {

using kesto::testing::PrintTo;

struct TrialCase {
  std::string name;
  std::string preset;
  boost::json::object changes;  // laid over the preset's written form
  std::string raw;
  std::string rawHex;
  bool ok;
  std::optional<std::int64_t> kg;
  bool stable;
  std::string err_begins;
};

class TestParseTest : public ::testing::TestWithParam<TrialCase> {};

TEST_P(TestParseTest, ParsesOneSampleWithAWholeProfile) {
  const auto& c = GetParam();
  boost::json::object profile = scale::ProfileToJson(scale::Presets().at(c.preset));
  for (const auto& kv : c.changes) profile[kv.key()] = kv.value();
  boost::json::object body{{"raw", c.raw}, {"rawHex", c.rawHex}, {"profile", profile}, {"extra", 1}};

  TestParseRequest req;
  ASSERT_TRUE(DecodeTestParseRequest(body, &req, base::Strictness::kLenient));
  const TestParseResult got = RunTestParse(req, base::SystemClock().Now());
  EXPECT_EQ(got.ok, c.ok) << got.err;
  EXPECT_EQ(got.weightKg, c.kg);
  EXPECT_EQ(got.stable, c.stable);
  if (c.ok) {
    EXPECT_EQ(got.err, "");
  } else {
    EXPECT_EQ(got.err.rfind(c.err_begins, 0), 0u) << got.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trials, TestParseTest,
    ::testing::ValuesIn(std::vector<TrialCase>{
        // Escapes as the technician's page sends them: backslash letters, unescaped before parsing.
        {"status_kg_stable_escaped_terminator",
         "generic_status_kg",
         {},
         R"(ST,GS,+0012340kg\r\n)",
         "",
         true,
         12340,
         true,
         ""},
        {"status_kg_unstable", "generic_status_kg", {}, "us,nt,  -20 KG", "", true, -20, false, ""},
        {"kg_has_no_stable_flag", "generic_kg", {}, R"(+001234kg\r\n)", "", true, 1234, false, ""},
        {"ton_scaled_to_kg", "generic_ton", {}, R"(12.345t\r\n)", "", true, 12345, false, ""},
        {"stx_fixed_from_hex", "stx_fixed", {}, "", "02 30 30 31 32 33 34\n03", true, 1234, false, ""},
        {"hex_upper_case_wins_over_raw", "generic_kg", {}, "999", "3132330D0A", true, 123, false, ""},
        {"implied_decimals_rounded", "generic_kg", {{"decimals", 2}}, "123456", "", true, 1235, false, ""},
        {"literal_control_bytes_kept", "generic_kg", {}, "42\r\n", "", true, 42, false, ""},
        {"no_input", "generic_kg", {}, "", "", false, std::nullopt, false, "raw or rawHex is required"},
        {"odd_hex", "generic_kg", {}, "", "313", false, std::nullopt, false, "rawHex: odd number"},
        {"bad_hex_digit",
         "generic_kg",
         {},
         "",
         "3g",
         false,
         std::nullopt,
         false,
         "rawHex: invalid hexadecimal"},
        {"bad_raw_escape", "generic_kg", {}, R"(12\q)", "", false, std::nullopt, false, "unknown escape"},
        {"frame_does_not_match",
         "generic_status_kg",
         {},
         "hello",
         "",
         false,
         std::nullopt,
         false,
         "frame does not match profile"},
        {"empty_terminator",
         "generic_kg",
         {{"terminator", ""}},
         "12",
         "",
         false,
         std::nullopt,
         false,
         "terminator is empty"},
        {"expression_does_not_compile",
         "generic_kg",
         {{"frameRegex", "(?P<w>\\d+"}},
         "12",
         "",
         false,
         std::nullopt,
         false,
         ""},
        // Only parsing needs are checked here, not the profile's own limits.
        {"limits_not_applied",
         "generic_kg",
         {{"stableCount", 0}, {"decimals", 0}},
         "7",
         "",
         true,
         7,
         false,
         ""},
    }),
    [](const auto& row) { return row.param.name; });

TEST(TestParseTerminatorTest, RemovesOneTrailingTerminatorOnly) {
  scale::Profile p = scale::Presets().at("generic_kg");
  p.terminator = ";";
  p.frameRegex = R"(^(?P<w>\d+);?$)";
  TestParseRequest req{"12;;", "", p};
  // The second ";" stays and is matched by the expression's optional ";".
  EXPECT_EQ(RunTestParse(req, base::SystemClock().Now()).weightKg, 12);
  req.raw = "12;;;";
  EXPECT_FALSE(RunTestParse(req, base::SystemClock().Now()).ok);
}

TEST(CheckProfileTest, ReturnsTheTerminatorBytes) {
  auto checked = checkProfile(scale::Presets().at("stx_fixed"));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->terminator, "\x03");
}

// The reader's framer never hands over a frame longer than 256 bytes, so a trial of one would claim
// what the reader never does; it fails as the reader reports such a frame.
TEST(TestParseTerminatorTest, AFrameLongerThanTheReaderKeepsFails) {
  const scale::Profile p = scale::Presets().at("generic_kg");
  TestParseRequest req{std::string(254, ' ') + "12\\r\\n", "", p};
  EXPECT_EQ(RunTestParse(req, base::SystemClock().Now()).weightKg, 12);
  req.raw = std::string(255, ' ') + "12";
  const auto got = RunTestParse(req, base::SystemClock().Now());
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.err, "frame longer than 256 bytes, dropped");
}

}  // namespace
}  // namespace kesto::api
