/*
 * Follows a scale profile from its sources to its use: the built-in presets, the JSON form it is
 * written to and read from, the checks in Validate, and ResolveProfile, which lays a JSON object
 * over a preset or a given base. ResolveProfile does not check ranges, so its result still has to
 * pass Validate. The expected messages are spelled out here in full, and a change of wording in
 * the code must be repeated in these constants.
 */
#include "scale/profile.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "scale/parser.h"
#include "scale/terminator.h"
#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

// The technician's texts, as the indicator settings page compares them.
const std::string kTerminatorLine = "terminator نامعتبر است: %w";
// The %w marks where the cause goes, and Wrap puts it there. Lines without the mark are compared
// as they stand.
const std::string kRegexLine = "frameRegex نامعتبر است: %w";
const std::string kGroupWLine = "frameRegex باید گروه (?P<w>...) برای وزن داشته باشد";
const std::string kGroupSLine = "وقتی frameRegex گروه s دارد، stableValue الزامی است";
const std::string kMultiplierLine = "multiplier باید بزرگتر از صفر باشد";
const std::string kDecimalsLine = "decimals باید بین ۰ تا ۹ باشد";
const std::string kWindowLine = "stableWindowMs باید بین ۰ تا ۱۰۰۰۰ باشد";
const std::string kCountLine = "stableCount باید بین ۱ تا ۱۰۰ باشد";
const std::string kToleranceLine = "stableToleranceKg نمیتواند منفی باشد";

// Cuts the line at the mark and appends the cause, so text after the mark would be lost. A line
// without the mark is kept whole, because substr then gets npos as its length.
std::string Wrap(const std::string& line, const std::string& cause) {
  return line.substr(0, line.find("%w")) + cause;
}

TEST(PresetsTest, HoldsExactlyTheFourPresets) {
  std::vector<std::string> names;
  for (const auto& [name, profile] : Presets()) {
    names.push_back(name);
    // The key and the profile's own name must agree, since the name is what gets written to JSON.
    EXPECT_EQ(profile.name, name);
  }
  // Listed alphabetically, as the loop meets the keys in sorted order.
  EXPECT_EQ(names, (std::vector<std::string>{"generic_kg", "generic_status_kg", "generic_ton", "stx_fixed"}));
  EXPECT_EQ(Presets().at("generic_kg"), GenericKGProfile());
}

// Changes two records and removes a third in one result, then checks that a second call shows none
// of it.
TEST(PresetsTest, EachCallBuildsFreshRecords) {
  auto first = Presets();
  first.at("generic_ton").multiplier = 7;
  first.at("stx_fixed").frameRegex = "changed";
  first.erase("generic_kg");
  const auto second = Presets();
  EXPECT_EQ(second.size(), 4u);
  EXPECT_EQ(second.at("generic_ton").multiplier, 1000);
  EXPECT_NE(second.at("stx_fixed").frameRegex, "changed");
}

// The expected text leaves out the final newline, which the test adds because WriteJson ends its
// output with one.
struct WrittenCase {
  std::string name;
  std::string json;
};

class PresetWrittenTest : public ::testing::TestWithParam<WrittenCase> {};

// Every preset in its written form: all nine keys in order, texts escaped as the files hold them.
TEST_P(PresetWrittenTest, WritesEveryKeyInOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(base::WriteJson(ProfileToJson(Presets().at(c.name))), c.json + "\n");
  EXPECT_TRUE(Validate(Presets().at(c.name)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Presets, PresetWrittenTest,
    ::testing::ValuesIn(std::vector<WrittenCase>{
        {"generic_kg",
         R"({"name":"generic_kg","terminator":"\\r\\n","frameRegex":"^\\s*(?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*(?i:kg)?\\s*$","stableValue":"","multiplier":1,"decimals":0,"stableCount":5,"stableToleranceKg":10,"stableWindowMs":1500})"},
        {"generic_ton",
         R"({"name":"generic_ton","terminator":"\\r\\n","frameRegex":"^\\s*(?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*(?i:t)?\\s*$","stableValue":"","multiplier":1000,"decimals":0,"stableCount":5,"stableToleranceKg":10,"stableWindowMs":1500})"},
        {"generic_status_kg",
         R"({"name":"generic_status_kg","terminator":"\\r\\n","frameRegex":"(?i)^\\s*(?P\u003cs\u003eST|US),\\s*(?:GS|NT),\\s*(?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*kg\\s*$","stableValue":"ST","multiplier":1,"decimals":0,"stableCount":5,"stableToleranceKg":10,"stableWindowMs":1500})"},
        {"stx_fixed",
         R"({"name":"stx_fixed","terminator":"\\x03","frameRegex":"^\\s*(?P\u003cw\u003e[+-]?\\d{6,8})\\s*$","stableValue":"","multiplier":1,"decimals":0,"stableCount":5,"stableToleranceKg":10,"stableWindowMs":1500})"},
    }),
    [](const auto& row) { return row.param.name; });

// Every field is given a value other than its default, so a key lost in either direction shows.
// The expression contains <, >, & and a backslash to exercise the escaping, and the negative
// tolerance shows that decoding does not apply the rules of Validate.
TEST(ProfileJsonTest, ReadsBackWhatItWrites) {
  Profile p;
  p.name = "mine";
  p.terminator = R"(\x03)";
  p.frameRegex = R"(<(?P<w>\d+)&)";
  p.stableValue = "ok";
  p.multiplier = 0.1;
  p.decimals = 3;
  p.stableCount = 7;
  p.stableToleranceKg = -2;
  p.stableWindowMs = 99;
  Profile back;
  const auto r = DecodeProfile(ProfileToJson(p), &back, base::Strictness::kStrict);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(back, p);
  // Empty and zero values are written too; no key is left out for holding a default.
  EXPECT_EQ(base::WriteJson(ProfileToJson(Profile{})),
            R"({"name":"","terminator":"","frameRegex":"","stableValue":"","multiplier":0,"decimals":0,)"
            R"("stableCount":0,"stableToleranceKg":0,"stableWindowMs":0})"
            "\n");
}

struct ValidateCase {
  std::string name;
  Profile profile;
  std::vector<std::string> lines;  // empty: valid
};

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

// Validate does not stop at the first fault. Its messages come in a fixed order, joined by single
// newlines with none at the end.
TEST_P(ValidateTest, CollectsEveryFailureInOrder) {
  const auto& c = GetParam();
  const auto got = Validate(c.profile);
  if (c.lines.empty()) {
    EXPECT_TRUE(got.has_value()) << got.error().message;
    // What passes the checks must also work: the reader builds its parser from it.
    EXPECT_TRUE(UnescapeTerminator(c.profile.terminator).has_value());
    const auto parser = NewParser(c.profile);
    EXPECT_TRUE(parser.has_value()) << parser.error().message;
    return;
  }
  ASSERT_FALSE(got.has_value());
  std::string want;
  // The separator goes in front of each line but the first.
  for (const auto& line : c.lines) want += (want.empty() ? "" : "\n") + line;
  EXPECT_EQ(got.error().message, want);
}

Profile Valid() { return GenericKGProfile(); }

// Breaks seven rules at once to pin their order. The rule for group s cannot join in, because this
// expression has no such group.
Profile SevenFailures() {
  Profile p;
  p.terminator = "";
  p.frameRegex = R"((?P<x>\d+))";
  p.multiplier = 0;
  p.decimals = 10;
  p.stableWindowMs = 20000;
  p.stableCount = 0;
  p.stableToleranceKg = -1;
  return p;
}

// Applies one change to a fresh valid profile, so the lines a row expects come from that change
// alone.
template <class F>
Profile Changed(F change) {
  Profile p = Valid();
  change(p);
  return p;
}

// In no_groups_at_all the expression does have a group s; it lacks w and the stable value is
// empty, so both lines appear, w first. NaN compares false with any number, so a check for "not
// above zero" written as multiplier <= 0 would let it through. Limits are tested on both sides,
// such as decimals 0 and 9 accepted, -1 and 10 refused.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ValidateTest,
    ::testing::ValuesIn(std::vector<ValidateCase>{
        {"seven_failures_in_order",
         SevenFailures(),
         {Wrap(kTerminatorLine, "terminator is empty"), kGroupWLine, kMultiplierLine, kDecimalsLine,
          kWindowLine, kCountLine, kToleranceLine}},
        {"bad_escape_wrapped",
         Changed([](Profile& p) { p.terminator = R"(\q)"; }),
         {Wrap(kTerminatorLine, R"(unknown escape \q in "\\q")")}},
        {"empty_expression_has_no_group_w", Changed([](Profile& p) { p.frameRegex = ""; }), {kGroupWLine}},
        {"group_s_needs_stable_value",
         Changed([](Profile& p) { p.frameRegex = R"((?P<s>ST),(?P<w>\d+))"; }),
         {kGroupSLine}},
        {"group_s_with_stable_value",
         Changed([](Profile& p) {
           p.frameRegex = R"((?P<s>ST),(?P<w>\d+))";
           // Any non-empty value satisfies the rule. Its lower case does not matter here.
           p.stableValue = "st";
         }),
         {}},
        {"no_groups_at_all",
         Changed([](Profile& p) { p.frameRegex = R"((?P<s>ST),\d+)"; }),
         {kGroupWLine, kGroupSLine}},
        {"upper_bounds_pass",
         Changed([](Profile& p) {
           p.decimals = 9;
           p.stableWindowMs = 10000;
           p.stableCount = 100;
           p.multiplier = 1e-9;
         }),
         {}},
        {"lower_bounds_pass",
         Changed([](Profile& p) {
           p.decimals = 0;
           p.stableWindowMs = 0;
           p.stableCount = 1;
           p.stableToleranceKg = 0;
         }),
         {}},
        {"just_outside_bounds",
         Changed([](Profile& p) {
           p.decimals = -1;
           p.stableWindowMs = -1;
           p.stableCount = 101;
         }),
         {kDecimalsLine, kWindowLine, kCountLine}},
        {"negative_multiplier", Changed([](Profile& p) { p.multiplier = -1; }), {kMultiplierLine}},
        {"negative_zero_multiplier", Changed([](Profile& p) { p.multiplier = -0.0; }), {kMultiplierLine}},
        {"nan_multiplier", Changed([](Profile& p) { p.multiplier = std::nan(""); }), {kMultiplierLine}},
        // An infinite factor could never give a weight: refused like a non-positive one.
        {"infinite_multiplier",
         Changed([](Profile& p) { p.multiplier = std::numeric_limits<double>::infinity(); }),
         {kMultiplierLine}},
    }),
    [](const auto& row) { return row.param.name; });

// An expression that does not compile gives the engine's own message and hides the group checks.
TEST(ValidateCompileTest, OnlyTheCompileMessageForTheExpression) {
  // A missing parenthesis, one too many, and an open character class. The first also has a group s
  // without a stable value, which would add a second line if the group checks still ran.
  for (const std::string pattern : {R"((?P<s>ST),(?P<w>\d+)", R"((?P<w>\d+)))", R"((?P<w>[0-9)"}) {
    Profile p = Valid();
    p.frameRegex = pattern;
    const auto got = Validate(p);
    ASSERT_FALSE(got.has_value()) << pattern;
    RE2::Options options;
    // Keeps RE2 from logging the expected compile errors.
    options.set_log_errors(false);
    const RE2 engine(pattern, options);
    ASSERT_FALSE(engine.ok());
    // Takes the cause from RE2 itself, so the test does not depend on the wording of its messages.
    EXPECT_EQ(got.error().message, Wrap(kRegexLine, engine.error())) << pattern;
  }
  Profile p = Valid();
  p.frameRegex = "(";
  p.terminator = "";
  p.multiplier = 0;
  const auto got = Validate(p);
  ASSERT_FALSE(got.has_value());
  const auto& m = got.error().message;
  // Two newlines mean three lines: terminator, expression, multiplier. A broken expression hides
  // its own group checks but not the checks of other fields.
  ASSERT_EQ(std::count(m.begin(), m.end(), '\n'), 2) << m;
  EXPECT_EQ(m.substr(0, m.find('\n')), Wrap(kTerminatorLine, "terminator is empty"));
  EXPECT_EQ(m.substr(m.rfind('\n') + 1), kMultiplierLine);
}

// Its numbers, terminator and expression differ from those of all the presets, so a result shows
// whether it started from here or from a preset.
Profile Base() {
  Profile p;
  p.name = "mine";
  p.terminator = ";";
  p.frameRegex = R"((?P<w>\d+))";
  p.stableValue = "";
  p.multiplier = 0.5;
  p.decimals = 2;
  p.stableCount = 3;
  p.stableToleranceKg = 4;
  p.stableWindowMs = 700;
  return p;
}

// Like Changed, but with the starting profile passed in. It is taken by value, so a preset from
// kPresets stays as it was.
template <class F>
Profile From(Profile p, F change) {
  change(p);
  return p;
}

// When error is set, want is not compared, so such rows put any profile there.
struct ResolveCase {
  std::string name;
  std::string json;
  Profile want;
  std::string error;
};

class ResolveProfileTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveProfileTest, StartsFromPresetOrBase) {
  const auto& c = GetParam();
  const auto raw = base::ParseJson(c.json);
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  const auto got = ResolveProfile(*raw, Base());
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value()) << got->name;
    EXPECT_EQ(got.error().message, c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // Compares the written forms, which covers all nine keys and shows readable text on a mismatch.
  EXPECT_EQ(base::WriteJson(ProfileToJson(*got)), base::WriteJson(ProfileToJson(c.want)));
}

const auto kPresets = Presets();

// A name that matches a preset exactly starts from that preset, and the other keys are laid over
// it. A non-empty frameRegex beside the name switches the start back to the base. Letter case is
// ignored in keys but counts in the name: "STX_FIXED" is just a new name on the base. Null leaves
// a value alone, and an integer key refuses 3.0e0 even though it equals 3.
INSTANTIATE_TEST_SUITE_P(
    Objects, ResolveProfileTest,
    ::testing::ValuesIn(std::vector<ResolveCase>{
        {"empty_object_keeps_base", "{}", Base(), ""},
        {"preset_name_alone", R"({"name":"stx_fixed"})", kPresets.at("stx_fixed"), ""},
        {"preset_name_with_change", R"({"name":"generic_ton","decimals":1})",
         From(kPresets.at("generic_ton"), [](Profile& p) { p.decimals = 1; }), ""},
        {"preset_name_case_counts", R"({"name":"STX_FIXED"})",
         From(Base(), [](Profile& p) { p.name = "STX_FIXED"; }), ""},
        {"own_expression_lies_over_base", R"({"name":"generic_ton","frameRegex":"(?P<w>\\d+)t"})",
         From(Base(),
              [](Profile& p) {
                // The name is kept, but the multiplier stays at the base's 0.5 and does not become
                // the 1000 of generic_ton.
                p.name = "generic_ton";
                p.frameRegex = R"((?P<w>\d+)t)";
              }),
         ""},
        {"empty_expression_still_selects_preset", R"({"name":"generic_ton","frameRegex":""})",
         From(kPresets.at("generic_ton"), [](Profile& p) { p.frameRegex = ""; }), ""},
        {"integer_key_refuses_number_with_exponent", R"({"stableCount":3.0e0})", Base(),
         "json: cannot unmarshal number 3 into field stableCount of type int64"},
        {"only_count_changes", R"({"stableCount":9})", From(Base(), [](Profile& p) { p.stableCount = 9; }),
         ""},
        {"keys_ignore_letter_case", R"({"NAME":"generic_ton","Multiplier":2})",
         From(kPresets.at("generic_ton"), [](Profile& p) { p.multiplier = 2; }), ""},
        {"null_keeps_value", R"({"name":"generic_ton","multiplier":null})", kPresets.at("generic_ton"), ""},
        {"unknown_key", R"({"foo":1})", Profile{}, R"(json: unknown field "foo")"},
        {"unknown_key_beside_preset", R"({"name":"stx_fixed","foo":1})", Profile{},
         R"(json: unknown field "foo")"},
        {"wrong_type", R"({"decimals":"2"})", Profile{},
         "json: cannot unmarshal string into field decimals of type int64"},
        {"not_an_object", "[1]", Profile{}, "json: cannot unmarshal array into value of type object"},
        {"not_validated", R"({"decimals":42,"terminator":""})",
         From(Base(),
              [](Profile& p) {
                // Both values would fail Validate, yet they come through unchanged.
                p.decimals = 42;
                p.terminator = "";
              }),
         ""},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::scale
