/*
 * Checks how ArgReader turns a command's JSON arguments into typed values and how it words its
 * refusals. Each table row names a reader method, a JSON object and the expected outcome; Read
 * calls that method and flattens its result to text, so one parameterised test can compare values
 * and failures of different types alike. The failure texts are compared whole, so a change of
 * wording in the reader has to be repeated here.
 */
#include "framework/args.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>
#include <vector>

namespace velmora::framework {
namespace {

// One enumerator per reader method under test; a new one needs a case in Read.
enum class Kind { kText, kOptionalText, kOptionalFlag, kNumber, kBytes, kConfigName, kHandle };

struct ArgCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  Kind kind;
  std::string args;   // JSON object
  std::string value;  // expected value in a printable form, or the expected failure text
  // Keeps apart a value and a failure that happen to print the same text.
  bool ok;
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const ArgCase& row, std::ostream* os) { *os << row.name; }

// Reads the argument "key" with the method that the kind selects. Sets ok to whether the read
// succeeded and returns the printed value, or the error message when it failed.
std::string Read(Kind kind, const boost::json::object& args, bool& ok) {
  ArgReader reader("cmd_name", args);
  switch (kind) {
    case Kind::kText: {
      auto r = reader.Text("key");
      ok = r.has_value();
      return ok ? *r : r.error().message;
    }
    case Kind::kOptionalText: {
      auto r = reader.OptionalText("key");
      ok = r.has_value();
      // An absent value prints as "<absent>", so it differs from a present empty text, which
      // prints as nothing.
      return ok ? (r->has_value() ? **r : "<absent>") : r.error().message;
    }
    case Kind::kOptionalFlag: {
      auto r = reader.OptionalFlag("key");
      ok = r.has_value();
      return ok ? (*r ? "true" : "false") : r.error().message;
    }
    case Kind::kNumber: {
      auto r = reader.Number("key");
      ok = r.has_value();
      // std::to_string prints a double with six decimals, so 72 becomes "72.000000" and 10.5
      // becomes "10.500000".
      return ok ? std::to_string(*r) : r.error().message;
    }
    case Kind::kBytes: {
      auto r = reader.Bytes("key");
      ok = r.has_value();
      if (!ok) return r.error().message;
      std::string out;
      // Each byte is followed by a comma, the last one too: [0,27,255] gives "0,27,255,", and an
      // empty list gives "".
      for (auto b : *r) out += std::to_string(b) + ",";
      return out;
    }
    case Kind::kHandle: {
      auto r = reader.Handle("key");
      ok = r.has_value();
      return ok ? std::to_string(*r) : r.error().message;
    }
    case Kind::kConfigName: {
      // The order of the choices shows in the failure text: "expected `real` or `demo`".
      auto r = reader.OneOf("key", {"real", "demo"});
      ok = r.has_value();
      return ok ? *r : r.error().message;
    }
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return {};
}

class ArgReaderTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgReaderTest, ReadsOrNamesKeyCommandAndReason) {
  const auto& c = GetParam();
  bool ok = false;
  // The parsed object is a temporary that lives until Read has returned, and Read returns a string
  // of its own, so nothing refers to it afterwards. Malformed JSON in a row throws and fails that
  // row.
  const std::string got = Read(c.kind, boost::json::parse(c.args).as_object(), ok);
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(got, c.value);
}

// Must match the command and key names that Read uses. Failures of all kinds start with it,
// including those for a missing key.
const std::string kPrefix = "invalid args `key` for command `cmd_name`: ";

// The rows sit at the borders of each rule. A missing or null key is a failure for required text
// but means absent for optional text and false for a flag. No conversion takes place: "72" is no
// number and "true" no flag. Bytes stop at 255, so 256 and -1 are invalid values, while 1.5 is an
// invalid type. Handles run up to 4294967295, the largest 32-bit number; -1, 1.5 and 1e20 are read
// as numbers first and then refused, which is why their texts show six decimals. Names are matched
// with letter case, so "Real" is refused.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgReaderTest,
    ::testing::ValuesIn(std::vector<ArgCase>{
        {"text", Kind::kText, R"({"key":"a","other":1})", "a", true},
        {"text_missing", Kind::kText, R"({})", kPrefix + "command cmd_name missing required key key", false},
        {"text_null", Kind::kText, R"({"key":null})", kPrefix + "invalid type: null, expected a string",
         false},
        {"text_number", Kind::kText, R"({"key":5})", kPrefix + "invalid type: integer `5`, expected a string",
         false},
        {"optional_absent", Kind::kOptionalText, R"({})", "<absent>", true},
        {"optional_null", Kind::kOptionalText, R"({"key":null})", "<absent>", true},
        {"optional_empty_stays_empty", Kind::kOptionalText, R"({"key":""})", "", true},
        {"optional_bool", Kind::kOptionalText, R"({"key":true})",
         kPrefix + "invalid type: boolean `true`, expected a string or null", false},
        {"flag_absent", Kind::kOptionalFlag, R"({})", "false", true},
        {"flag_null", Kind::kOptionalFlag, R"({"key":null})", "false", true},
        {"flag_true", Kind::kOptionalFlag, R"({"key":true})", "true", true},
        {"flag_text", Kind::kOptionalFlag, R"({"key":"true"})",
         kPrefix + "invalid type: string \"true\", expected a boolean or null", false},
        {"number_integer", Kind::kNumber, R"({"key":72})", "72.000000", true},
        {"number_float", Kind::kNumber, R"({"key":10.5})", "10.500000", true},
        {"number_text", Kind::kNumber, R"({"key":"72"})",
         kPrefix + "invalid type: string \"72\", expected f64", false},
        {"number_missing", Kind::kNumber, R"({})", kPrefix + "command cmd_name missing required key key",
         false},
        {"bytes", Kind::kBytes, R"({"key":[0,27,255]})", "0,27,255,", true},
        {"bytes_empty", Kind::kBytes, R"({"key":[]})", "", true},
        {"bytes_too_big", Kind::kBytes, R"({"key":[1,256]})",
         kPrefix + "invalid value: integer `256`, expected u8", false},
        {"bytes_negative", Kind::kBytes, R"({"key":[-1]})",
         kPrefix + "invalid value: integer `-1`, expected u8", false},
        {"bytes_not_integers", Kind::kBytes, R"({"key":[1.5]})",
         kPrefix + "invalid type: floating point `1.5E0`, expected u8", false},
        {"bytes_text", Kind::kBytes, R"({"key":"AAA"})",
         kPrefix + "invalid type: string \"AAA\", expected a sequence", false},
        {"handle", Kind::kHandle, R"({"key":7})", "7", true},
        {"handle_largest", Kind::kHandle, R"({"key":4294967295})", "4294967295", true},
        {"handle_negative", Kind::kHandle, R"({"key":-1})",
         kPrefix + "invalid value: `-1.000000`, expected a handle", false},
        {"handle_fraction", Kind::kHandle, R"({"key":1.5})",
         kPrefix + "invalid value: `1.500000`, expected a handle", false},
        {"handle_too_big", Kind::kHandle, R"({"key":1e20})",
         kPrefix + "invalid value: `100000000000000000000.000000`, expected a handle", false},
        {"handle_text", Kind::kHandle, R"({"key":"7"})", kPrefix + "invalid type: string \"7\", expected f64",
         false},
        {"config_real", Kind::kConfigName, R"({"key":"real"})", "real", true},
        {"config_demo", Kind::kConfigName, R"({"key":"demo"})", "demo", true},
        {"config_letter_case", Kind::kConfigName, R"({"key":"Real"})",
         kPrefix + "unknown variant `Real`, expected `real` or `demo`", false},
        {"config_missing", Kind::kConfigName, R"({})", kPrefix + "command cmd_name missing required key key",
         false},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora::framework
