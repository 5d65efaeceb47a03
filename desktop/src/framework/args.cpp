/*
 * Reads typed arguments out of a page's command call and words the errors the page gets back. The
 * readers start from Value, directly or through Text or Number, so a fault recorded for a key is
 * reported before its type is looked at. Value keeps an absent key apart from an error, and each
 * reader decides whether absence is a failure or a default. Fail puts the key and the command's
 * name around every reason.
 */
#include "framework/args.h"

#include <boost/json/serialize.hpp>

namespace velmora::framework {

namespace {

using velmora::MakeError;

// Names a JSON value for an error text, with its content for scalars: true gives "boolean `true`",
// while arrays and objects give only their kind. Strings are serialized, so they appear quoted and
// escaped.
std::string Describe(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "integer `" + boost::json::serialize(value) + "`";
    case boost::json::kind::double_:
      return "floating point `" + boost::json::serialize(value) + "`";
    case boost::json::kind::string:
      return "string " + boost::json::serialize(value);
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return "value";
}

}  // namespace

std::string UnknownCommandText(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

// For the number 5 where text is wanted this gives "invalid type: integer `5`, expected a string".
std::string WrongKindText(const boost::json::value& value, std::string_view expected) {
  return "invalid type: " + Describe(value) + ", expected " + std::string(expected);
}

velmora::Error ArgReader::Fail(std::string_view key, const std::string& reason) const {
  return MakeError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

// Has three outcomes: an error for a recorded fault, a null pointer for an absent key, or a
// pointer into `args_`. Callers must test the result first and the pointer second; a JSON null is
// a present value, not a null pointer.
velmora::Result<const boost::json::value*> ArgReader::Value(std::string_view key) const {
  if (faults_) {
    if (auto fault = faults_->find(key); fault != faults_->end()) return Fail(key, fault->second);
  }
  return args_.if_contains(key);
}

velmora::Result<std::string> ArgReader::Text(std::string_view key) const {
  auto value = Value(key);
  if (!value) return value.error();
  const auto* found = *value;
  if (!found) return Fail(key, "command " + command_ + " missing required key " + std::string(key));
  // JSON null fails here as a wrong type; OptionalText is the reader that accepts it.
  if (!found->is_string()) return Fail(key, WrongKindText(*found, "a string"));
  return std::string(found->get_string());
}

velmora::Result<std::optional<std::string>> ArgReader::OptionalText(std::string_view key) const {
  auto value = Value(key);
  if (!value) return value.error();
  const auto* found = *value;
  if (!found || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return Fail(key, WrongKindText(*found, "a string or null"));
  return std::optional<std::string>(std::string(found->get_string()));
}

// Absent and null both read as false; other non-boolean values, such as 1 or "true", are errors.
velmora::Result<bool> ArgReader::OptionalFlag(std::string_view key) const {
  auto value = Value(key);
  if (!value) return value.error();
  const auto* found = *value;
  if (!found || found->is_null()) return false;
  if (!found->is_bool()) return Fail(key, WrongKindText(*found, "a boolean or null"));
  return found->get_bool();
}

// Accepts the three numeric kinds JSON parsing can yield. Integers beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
velmora::Result<double> ArgReader::Number(std::string_view key) const {
  auto value = Value(key);
  if (!value) return value.error();
  const auto* found = *value;
  if (!found) return Fail(key, "command " + command_ + " missing required key " + std::string(key));
  if (found->is_double()) return found->get_double();
  if (found->is_int64()) return static_cast<double>(found->get_int64());
  if (found->is_uint64()) return static_cast<double>(found->get_uint64());
  return Fail(key, WrongKindText(*found, "f64"));
}

// Goes through Number, so 7 and 7.0 are the same handle.
velmora::Result<uint32_t> ArgReader::Handle(std::string_view key) const {
  auto number = Number(key);
  if (!number) return number.error();
  // The range test is written as a negation so that NaN fails it too, and it comes first because
  // casting an out-of-range double to an integer is undefined. The round trip then catches
  // fractions: 3.5 becomes 3, which differs.
  if (!(*number >= 0 && *number <= 4294967295.0) ||
      *number != static_cast<double>(static_cast<uint64_t>(*number))) {
    return Fail(key, "invalid value: `" + std::to_string(*number) + "`, expected a handle");
  }
  return static_cast<uint32_t>(*number);
}

velmora::Result<std::vector<uint8_t>> ArgReader::Bytes(std::string_view key) const {
  auto value = Value(key);
  if (!value) return value.error();
  const auto* found = *value;
  if (!found) return Fail(key, "command " + command_ + " missing required key " + std::string(key));
  if (!found->is_array()) return Fail(key, WrongKindText(*found, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(found->get_array().size());
  for (const auto& item : found->get_array()) {
    // Starts out of range on purpose: an unsigned item above 255 leaves it at -1 and is refused by
    // the range test below.
    int64_t n = -1;
    if (item.is_int64()) n = item.get_int64();
    if (item.is_uint64() && item.get_uint64() <= 255) n = static_cast<int64_t>(item.get_uint64());
    if (!item.is_int64() && !item.is_uint64()) return Fail(key, WrongKindText(item, "u8"));
    // 0 and 255 pass, -1 and 256 do not. One bad item fails the whole list.
    if (n < 0 || n > 255) {
      return Fail(key, "invalid value: integer `" + boost::json::serialize(item) + "`, expected u8");
    }
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

// The match is exact, including case; a missing or non-text value keeps the error from Text.
velmora::Result<std::string> ArgReader::OneOf(std::string_view key,
                                              const std::vector<std::string>& allowed) const {
  auto text = Text(key);
  if (!text) return text;
  for (const auto& name : allowed) {
    if (name == *text) return text;
  }
  std::string expected;
  for (size_t i = 0; i < allowed.size(); ++i) {
    // Puts commas between names and "or" before the last: three names read "`a`, `b` or `c`", two
    // read "`a` or `b`", and one stands alone.
    expected += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + ("`" + allowed[i] + "`");
  }
  return Fail(key, "unknown variant `" + *text + "`, expected " + expected);
}

// Absent and null give an empty list, which callers cannot tell from an empty array. A single item
// that is not text fails the whole call.
velmora::Result<std::vector<std::string>> ArgReader::TextList(std::string_view key) const {
  auto value = Value(key);
  if (!value) return value.error();
  const auto* found = *value;
  if (!found || found->is_null()) return std::vector<std::string>();
  if (!found->is_array()) return Fail(key, WrongKindText(*found, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : found->get_array()) {
    if (!item.is_string()) return Fail(key, WrongKindText(item, "a string"));
    out.emplace_back(item.get_string());
  }
  return out;
}

}  // namespace velmora::framework
