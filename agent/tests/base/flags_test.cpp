#include "base/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

struct FlagCase {
  std::string name;
  std::vector<std::string> args;
  std::string config;  // expected values after a successful parse
  bool debug;
  std::vector<std::string> rest;
  std::string error;  // expected failure, empty for success
};

class FlagParseTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagParseTest, ParsesLikeGoFlags) {
  std::ostringstream out;
  FlagSet flags("kesto-baskool-agent", out);
  std::string* config = flags.String("config", "/opt/agent/config.json", "path to config.json");
  bool* debug = flags.Bool("debug", false, "verbose logging");
  auto r = flags.Parse(GetParam().args);
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, GetParam().error);
    // The message and then the flag list go to the output.
    EXPECT_EQ(out.str().rfind(GetParam().error + "\nUsage of kesto-baskool-agent:\n", 0), 0u) << out.str();
    EXPECT_FALSE(flags.help_requested());
    return;
  }
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*config, GetParam().config);
  EXPECT_EQ(*debug, GetParam().debug);
  EXPECT_EQ(flags.args(), GetParam().rest);
  EXPECT_EQ(out.str(), "");
}

const char* kDef = "/opt/agent/config.json";

INSTANTIATE_TEST_SUITE_P(
    Args, FlagParseTest,
    ::testing::ValuesIn(std::vector<FlagCase>{
        {"no_args", {}, kDef, false, {}, ""},
        {"value_as_next_arg", {"-config", "c.json", "run"}, "c.json", false, {"run"}, ""},
        {"value_after_equals", {"--config=c.json"}, "c.json", false, {}, ""},
        {"empty_value_after_equals", {"-config="}, "", false, {}, ""},
        {"value_may_start_with_hyphen", {"-config", "-x"}, "-x", false, {}, ""},
        {"bool_alone", {"-debug", "run"}, kDef, true, {"run"}, ""},
        {"bool_with_value", {"-debug=false"}, kDef, false, {}, ""},
        {"bool_takes_no_next_arg", {"-debug", "false"}, kDef, true, {"false"}, ""},
        {"flag_after_subcommand_is_an_argument", {"run", "-debug"}, kDef, false, {"run", "-debug"}, ""},
        {"double_hyphen_ends_flags", {"--", "-debug"}, kDef, false, {"-debug"}, ""},
        {"single_hyphen_is_an_argument", {"-", "-debug"}, kDef, false, {"-", "-debug"}, ""},
        {"undefined", {"-x"}, "", false, {}, "flag provided but not defined: -x"},
        {"undefined_with_two_hyphens",
         {"--verbose=1"},
         "",
         false,
         {},
         "flag provided but not defined: -verbose"},
        {"missing_value", {"-config"}, "", false, {}, "flag needs an argument: -config"},
        {"bad_bool", {"-debug=yes"}, "", false, {}, "invalid boolean value \"yes\" for -debug: parse error"},
        {"three_hyphens", {"---debug"}, "", false, {}, "bad flag syntax: ---debug"},
        {"equals_without_name", {"-=x"}, "", false, {}, "bad flag syntax: -=x"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(FlagSetTest, HelpPrintsTheFlagListWithUsageAndDefaults) {
  for (const char* arg : {"-h", "-help", "--help"}) {
    std::ostringstream out;
    FlagSet flags("kesto-baskool-agent", out);
    flags.String("config", "/opt/agent/config.json", "path to config.json");
    flags.Bool("debug", false, "verbose logging");
    flags.Int("hz", 5, "frames per second");
    flags.Float("speed", 1.5, "time compression");
    auto r = flags.Parse({arg});
    ASSERT_FALSE(r);
    EXPECT_TRUE(flags.help_requested());
    EXPECT_EQ(out.str(),
              "Usage of kesto-baskool-agent:\n"
              "  -config string\n"
              "    \tpath to config.json (default \"/opt/agent/config.json\")\n"
              "  -debug\n"
              "    \tverbose logging\n"
              "  -hz int\n"
              "    \tframes per second (default 5)\n"
              "  -speed float\n"
              "    \ttime compression (default 1.5)\n");
  }
}

TEST(FlagSetTest, NumbersAndRepeatedFlags) {
  std::ostringstream out;
  FlagSet flags("sim", out);
  std::int64_t* hz = flags.Int("hz", 5, "frames per second");
  double* speed = flags.Float("speed", 1, "time compression");
  ASSERT_TRUE(flags.Parse({"-hz", "10", "-hz=0x10", "-speed", "2.5"}));
  EXPECT_EQ(*hz, 16);
  EXPECT_EQ(*speed, 2.5);
  EXPECT_TRUE(flags.IsSet("hz"));
  auto bad = flags.Parse({"-hz", "ten"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid value \"ten\" for flag -hz: parse error");
  auto big = flags.Parse({"-hz=99999999999999999999"});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "invalid value \"99999999999999999999\" for flag -hz: value out of range");
}

}  // namespace
}  // namespace kesto::base
