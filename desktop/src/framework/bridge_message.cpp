#include "framework/bridge_message.h"

#include <boost/json/parse.hpp>

#include <functional>
#include <optional>
#include <variant>

namespace velmora::framework {

namespace {

using velmora::MakeError;

constexpr std::string_view kInvalidMessage = "invalid bridge message";

velmora::Error ArgsNotAnObject(const std::string& cmd) {
  return MakeError("invalid args for command " + cmd + ": the arguments must be an object");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at `at`, or nothing.
std::optional<unsigned> EscapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// Whether JSON text escapes a UTF-16 surrogate that is not half of a pair. A backslash occurs only
// inside strings, so no string tracking is needed.
bool HasLoneSurrogate(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const auto unit = EscapedUnit(text, i);
    if (!unit) {
      ++i;  // another escape: skip the escaped character
      continue;
    }
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return true;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto next = EscapedUnit(text, i + 6);
      if (!next || *next < 0xDC00 || *next > 0xDFFF) return true;
      i += 6;
    }
    i += 5;
  }
  return false;
}

// Walks JSON text without building values, so any depth costs no stack. Values are only delimited
// here; each is then read by the JSON parser on its own.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }
  bool Eat(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The text of the next value, or nothing when it does not end.
  std::optional<std::string_view> NextValue() {
    SkipSpace();
    const size_t start = pos_;
    if (!SkipValue()) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }
  // Calls `member` with the key's and the value's text for each member of the object that comes next;
  // false when the text is not an object or `member` refuses one.
  bool Members(const std::function<bool(std::string_view, std::string_view)>& member) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    do {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return false;
      auto key = NextValue();
      if (!key || !Eat(':')) return false;
      auto value = NextValue();
      if (!value || !member(*key, *value)) return false;
    } while (Eat(','));
    return Eat('}');
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool SkipString() {
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }
  bool SkipValue() {
    if (pos_ >= text_.size()) return false;
    const char first = text_[pos_];
    if (first == '"') return SkipString();
    if (first == '{' || first == '[') {
      size_t depth = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
          if (!SkipString()) return false;
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view(",:{}[] \t\r\n").find(text_[pos_]) == std::string_view::npos) {
      ++pos_;
    }
    return pos_ > start;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

boost::json::parse_options Limits(std::size_t depth) {
  boost::json::parse_options options;
  options.max_depth = depth;
  return options;
}

struct Fault {
  std::string reason;
};

// One value read on its own: the value, a fault the caller may keep, or nothing when the text is broken.
std::optional<std::variant<boost::json::value, Fault>> ReadValue(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, Limits(kMaxArgDepth));
  if (!ec) return value;
  if (ec == boost::json::error::too_deep) {
    return Fault{"invalid value: nested deeper than " + std::to_string(kMaxArgDepth) + " levels"};
  }
  if (HasLoneSurrogate(text)) return Fault{"invalid value: a text holding a lone UTF-16 surrogate"};
  return std::nullopt;
}

// The slow reading, for a message the parser refused as a whole: each member is read on its own, so a
// fault stays with its key. Faults outside "args" are of keys nobody reads.
velmora::Result<BridgeMessage> ReadMemberByMember(std::string_view text) {
  BridgeMessage message;
  bool has_cmd = false;
  bool args_object = true;
  Scanner scanner(text);
  const bool read = scanner.Members([&](std::string_view key_text, std::string_view value_text) {
    auto value = ReadValue(value_text);
    if (!value) return false;
    boost::system::error_code ec;
    const boost::json::value key = boost::json::parse(key_text, ec);
    // A key that is no Unicode text is no key any command reads.
    if (ec) return HasLoneSurrogate(key_text);
    if (key.get_string() == "cmd") {
      auto* cmd = std::get_if<boost::json::value>(&*value);
      has_cmd = cmd && cmd->is_string();
      if (has_cmd) message.cmd = std::string(cmd->get_string());
    } else if (key.get_string() == "args") {
      message.args = CallArgs();
      Scanner members(value_text);
      args_object = value_text.front() == '{';
      if (!args_object) return true;
      return members.Members([&](std::string_view arg_key_text, std::string_view arg_text) {
        auto arg = ReadValue(arg_text);
        if (!arg) return false;
        boost::system::error_code key_ec;
        const boost::json::value arg_key = boost::json::parse(arg_key_text, key_ec);
        if (key_ec) return HasLoneSurrogate(arg_key_text);
        const std::string name(arg_key.get_string());
        if (auto* fault = std::get_if<Fault>(&*arg)) {
          message.args.insert_or_assign(name, nullptr);
          message.args.faults[name] = fault->reason;
        } else {
          message.args.insert_or_assign(name, std::move(std::get<boost::json::value>(*arg)));
          message.args.faults.erase(name);
        }
        return true;
      });
    }
    return true;
  });
  if (!read || !scanner.AtEnd() || !has_cmd) return MakeError(std::string(kInvalidMessage));
  if (!args_object) return ArgsNotAnObject(message.cmd);
  return message;
}

}  // namespace

velmora::Result<BridgeMessage> ParseBridgeMessage(std::string_view text) {
  boost::system::error_code ec;
  // The message and its argument object take two levels above the arguments' own.
  boost::json::value parsed = boost::json::parse(text, ec, {}, Limits(kMaxArgDepth + 2));
  if (ec) return ReadMemberByMember(text);
  const boost::json::value* cmd = parsed.is_object() ? parsed.as_object().if_contains("cmd") : nullptr;
  if (!cmd || !cmd->is_string()) return MakeError(std::string(kInvalidMessage));
  BridgeMessage message;
  message.cmd = std::string(cmd->get_string());
  if (const auto* args = parsed.as_object().if_contains("args")) {
    if (!args->is_object()) return ArgsNotAnObject(message.cmd);
    message.args = std::move(parsed.as_object()["args"].as_object());
  }
  return message;
}

}  // namespace velmora::framework
