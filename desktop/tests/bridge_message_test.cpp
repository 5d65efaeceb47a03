/*
 * Checks how the text of a bridge message becomes a command name with arguments, and how ArgReader
 * reports a bad argument afterwards. ParseBridgeMessage fails a message that is malformed or has
 * no usable command, but a member of args that is nested too deep or holds a lone surrogate only
 * becomes null, with the reason kept in args.faults. Summary turns either outcome into one line,
 * so that a table row can state it as text. The last test follows a fault from the parser to the
 * errors that the readers give.
 */
#include "framework/bridge_message.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace velmora::framework {
namespace {

// Wraps inner in depth arrays: Nested(2) gives [[1]]. The text is joined from two runs of
// brackets, without recursion, so a depth of 100000 costs no stack here.
std::string Nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Summary compares these as whole strings. A reason that matches neither is printed in full, so a
// changed wording fails its row visibly.
const std::string kTooDeep = "invalid value: nested deeper than 1000 levels";
const std::string kLoneSurrogate = "invalid value: a text holding a lone UTF-16 surrogate";

struct MessageCase {
  std::string name;
  std::string text;
  std::string read;  // what Summary gives
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const MessageCase& row, std::ostream* os) { *os << row.name; }

// "cmd args" with each fault as " key:deep" or " key:lone", or "error: <text>".
std::string Summary(const velmora::Result<BridgeMessage>& message) {
  // A failed result has no command or arguments to read, so it ends here.
  if (!message) return "error: " + message.error().message;
  // The cast views args as a plain JSON object: serialize prints the members alone, and the faults
  // follow below.
  std::string out =
      message->cmd + " " + boost::json::serialize(static_cast<const boost::json::object&>(message->args));
  for (const auto& [key, reason] : message->args.faults) {
    out += " " + key + ":" + (reason == kTooDeep ? "deep" : reason == kLoneSurrogate ? "lone" : reason);
  }
  return out;
}

class BridgeMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessageTest, ReadsCommandArgumentsAndFaults) {
  EXPECT_EQ(Summary(ParseBridgeMessage(GetParam().text)), GetParam().read);
}

const std::string kInvalid = "error: invalid bridge message";
// This error names the command, so it can only be made once cmd is known. One row puts args before
// cmd and still expects the name c.
const std::string kNotAnObject = "error: invalid args for command c: the arguments must be an object";

INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeMessageTest,
    ::testing::ValuesIn(std::vector<MessageCase>{
        {"plain", R"({"cmd":"secret_get","args":{"key":"k"}})", R"(secret_get {"key":"k"})"},
        {"no_args", R"({"cmd":"list_printers"})", "list_printers {}"},
        {"surrogate_pair_is_text", R"({"cmd":"c","args":{"v":"\ud83d\ude00"}})",
         "c {\"v\":\"\xF0\x9F\x98\x80\"}"},
        {"deeper_than_the_parsers_default", R"({"cmd":"c","args":{"x":)" + Nested(40) + "}}",
         R"(c {"x":)" + Nested(40) + "}"},
        {"at_the_depth_limit", R"({"cmd":"c","args":{"x":)" + Nested(999) + "}}",
         R"(c {"x":)" + Nested(999) + "}"},
        {"deep_member_is_a_fault_of_its_key",
         R"({"cmd":"c","args":{"name":"real","extra":)" + Nested(100000) + "}}",
         R"(c {"name":"real","extra":null} extra:deep)"},
        {"deep_object_member",
         R"({"cmd":"c","args":{"extra":)" + Nested(2000, R"({"a":"]"})") + R"(,"k":1}})",
         R"(c {"extra":null,"k":1} extra:deep)"},
        {"lone_leading_surrogate", R"({"cmd":"secret_set","args":{"key":"k","value":"a\ud800b"}})",
         R"(secret_set {"key":"k","value":null} value:lone)"},
        {"lone_trailing_surrogate", R"({"cmd":"c","args":{"v":["\udc00"]}})", R"(c {"v":null} v:lone)"},
        {"leading_then_other_escape", R"({"cmd":"c","args":{"v":"\ud800\u0041","w":2}})",
         R"(c {"v":null,"w":2} v:lone)"},
        {"leading_at_text_end", R"({"cmd":"c","args":{"v":"\ud800"}})", R"(c {"v":null} v:lone)"},
        {"escaped_backslash_is_no_escape", R"({"cmd":"c","args":{"v":"\\ud800","w":"\ud800"}})",
         R"(c {"v":"\\ud800","w":null} w:lone)"},
        {"surrogate_in_an_ignored_top_level_key", R"({"cmd":"c","note":"\udfff","args":{"k":1}})",
         R"(c {"k":1})"},
        {"surrogate_in_a_key_is_no_key", R"({"cmd":"c","args":{"\ud800":1,"k":2}})", R"(c {"k":2})"},
        {"later_duplicate_replaces_a_fault", R"({"cmd":"c","args":{"v":"\ud800","v":"ok"}})",
         R"(c {"v":"ok"})"},
        {"not_json", "{\"cmd\":", kInvalid},
        {"not_an_object", R"(["cmd"])", kInvalid},
        {"no_cmd", R"({"args":{}})", kInvalid},
        {"cmd_not_text", R"({"cmd":1})", kInvalid},
        {"cmd_with_lone_surrogate", R"({"cmd":"a\ud800","args":{}})", kInvalid},
        {"broken_member_beside_a_fault", R"({"cmd":"c","args":{"v":"\ud800","w":tru}})", kInvalid},
        {"trailing_text_beside_a_fault", R"({"cmd":"c","args":{"v":"\ud800"}} x)", kInvalid},
        {"args_not_an_object", R"({"cmd":"c","args":[1]})", kNotAnObject},
        {"args_not_an_object_beside_a_fault", R"({"args":["\ud800"],"cmd":"c"})", kNotAnObject},
    }),
    [](const auto& row) { return row.param.name; });

// A key that a command reads fails with its fault; the command's other keys read as usual.
TEST(BridgeArgsTest, AReaderFailsOnlyForTheFaultyKey) {
  auto message = ParseBridgeMessage(R"({"cmd":"secret_set","args":{"key":"k","value":"\ud800"}})");
  ASSERT_TRUE(message);
  ArgReader args(message->cmd, message->args);
  EXPECT_EQ(*args.Text("key"), "k");
  // The member is stored as null, which an optional text may be. The fault has to come before the
  // value, or this call would pass as a text left out.
  auto value = args.OptionalText("value");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "invalid args `value` for command `secret_set`: " + kLoneSurrogate);
  // Reading the member without asking for a kind must give the same error, not the null that
  // stands in its place.
  auto raw = args.Value("value");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, value.error().message);
}

}  // namespace
}  // namespace velmora::framework
