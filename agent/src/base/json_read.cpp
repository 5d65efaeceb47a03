/*
 * Parses JSON text into a value tree and copies such trees into variables bound to keys. Each bind
 * call stores a closure holding the target pointer; decoding walks the object's members, picks the
 * matching key and runs the closures stored under it, and a nested record does the same through
 * its own decoder. Errors travel outwards as message text that each enclosing object edits to
 * lengthen the path. Nothing is rolled back: members decoded before a failure keep their new
 * values.
 */
#include "base/json_read.h"

#include <boost/json/error.hpp>
#include <boost/json/stream_parser.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/json_write.h"
#include "base/utf8.h"

namespace kesto::base {
namespace {

namespace json = boost::json;

// TypeError and Decode write these pieces and PrefixPath searches for them, so a message worded
// without them would no longer gain its outer path.
constexpr std::string_view kTypeErrorPrefix = "json: cannot unmarshal ";
constexpr std::string_view kIntoField = " into field ";
constexpr std::string_view kIntoValue = " into value of type ";

// How a JSON value is named in a type error ("number 1.5" for numbers, as they tell most).
std::string Describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::int64:
      return "number " + std::to_string(v.get_int64());
    case json::kind::uint64:
      return "number " + std::to_string(v.get_uint64());
    case json::kind::double_:
      return "number " + FormatValue(v.get_double());
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  return "value";
}

Error TypeError(const json::value& v, const std::string& key, std::string_view type) {
  return MakeError(fmt::format("{}{}{}{} of type {}", kTypeErrorPrefix, Describe(v), kIntoField, key, type));
}

// Puts `key` in front of the field path of a type error that a nested record returned, so that the
// message names the whole path ("scale.baud"); other errors pass unchanged.
Error PrefixPath(Error e, const std::string& key) {
  std::string& m = e.message;
  if (m.rfind(kTypeErrorPrefix, 0) != 0) return e;
  // Runs once per enclosing object, innermost first: "baud" becomes "scale.baud", then
  // "device.scale.baud" one level further out. The first match is the marker itself, since only
  // the value's description stands before it.
  if (const auto at = m.find(kIntoField); at != std::string::npos) {
    m.insert(at + kIntoField.size(), key + ".");
  } else if (const auto at2 = m.find(kIntoValue); at2 != std::string::npos) {
    // The nested value was no object, so Decode had no key to name; "into value of type object"
    // becomes "into field scale of type object".
    m.replace(at2, kIntoValue.size(), fmt::format("{}{} of type ", kIntoField, key));
  }
  return e;
}

Result<std::string> StringOf(const json::value& v, const std::string& key) {
  std::string out;
  // Null falls through with out still empty, because a list element or map entry has no earlier
  // value to keep.
  if (v.is_string()) {
    out = ToValidUtf8(v.get_string());
  } else if (!v.is_null()) {
    return TypeError(v, key, "string");
  }
  return Result<std::string>(boost::system::in_place_value, std::move(out));
}

}  // namespace

Result<json::value> ParseJson(std::string_view text) {
  json::parse_options opt;
  opt.max_depth = kMaxJsonDepth;
  opt.allow_invalid_utf8 = true;
  json::stream_parser p(json::storage_ptr(), opt);
  boost::system::error_code ec;
  // write_some stops after the first complete value instead of failing on what follows, and the
  // count it returns serves as the error offset.
  const std::size_t used = p.write_some(text.data(), text.size(), ec);
  // A bare number such as 12 is complete only once the input is known to end, and a cut-off text
  // such as "[1," gets its error here.
  if (!ec && !p.done()) p.finish(ec);
  if (ec) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return MakeError("json: unexpected end of input: the document is empty");
    if (ec == json::error::too_deep)
      return MakeError(fmt::format("json: nesting deeper than {} levels at offset {}", kMaxJsonDepth, used));
    return MakeError(fmt::format("json: {} at offset {}", ec.message(), used));
  }
  return p.release();
}

bool IsUnknownField(const Error& e) { return e.message.rfind(kUnknownFieldPrefix, 0) == 0; }

std::string UnknownFieldKey(const Error& e) {
  if (!IsUnknownField(e)) return {};
  return e.message.substr(kUnknownFieldPrefix.size());
}

JsonFields& JsonFields::Add(std::string key, Apply apply) {
  fields_.push_back(Field{std::move(key), std::move(apply)});
  return *this;
}

JsonFields& JsonFields::Text(std::string key, std::string* out) {
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string& k) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_string()) return TypeError(v, k, "string");
    *out = ToValidUtf8(v.get_string());
    return {};
  });
}

JsonFields& JsonFields::Bool(std::string key, bool* out) {
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string& k) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_bool()) return TypeError(v, k, "bool");
    *out = v.get_bool();
    return {};
  });
}

JsonFields& JsonFields::Int(std::string key, int64_t* out) {
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string& k) -> Result<void> {
    if (v.is_null()) return {};
    if (v.is_int64()) {
      *out = v.get_int64();
      return {};
    }
    // Parsed integers arrive as uint64 only above 9223372036854775807 and are refused, but a tree
    // built in code may hold a small number as unsigned.
    if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(v.get_uint64());
      return {};
    }
    return TypeError(v, k, "int64");
  });
}

JsonFields& JsonFields::Double(std::string key, double* out) {
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string& k) -> Result<void> {
    if (v.is_null()) return {};
    // A literal beyond the range of a double (1e400) reads as an infinity, which is refused.
    if (!v.is_number() || (v.is_double() && !std::isfinite(v.get_double())))
      return TypeError(v, k, "float64");
    *out = v.to_number<double>();
    return {};
  });
}

JsonFields& JsonFields::TextList(std::string key, std::optional<std::vector<std::string>>* out) {
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string& k) -> Result<void> {
    if (v.is_null()) {
      out->reset();
      return {};
    }
    if (!v.is_array()) return TypeError(v, k, "[]string");
    // Filled aside and moved in at the end, so a bad element leaves the bound list as it was.
    std::vector<std::string> list;
    list.reserve(v.get_array().size());
    for (const auto& item : v.get_array()) {
      auto s = StringOf(item, k);
      if (!s) return s.error();
      list.push_back(std::move(*s));
    }
    *out = std::move(list);
    return {};
  });
}

JsonFields& JsonFields::TextMap(std::string key, std::optional<std::map<std::string, std::string>>* out) {
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string& k) -> Result<void> {
    if (v.is_null()) {
      out->reset();
      return {};
    }
    if (!v.is_object()) return TypeError(v, k, "map[string]string");
    std::map<std::string, std::string> m;
    for (const auto& kv : v.get_object()) {
      // The entry's key joins the path here, so a number under "room" in "labels" is reported as
      // labels.room.
      auto s = StringOf(kv.value(), k + "." + std::string(kv.key()));
      if (!s) return s.error();
      // Keys that differ only in invalid bytes can become equal here; the later entry then
      // overwrites the earlier.
      m[ToValidUtf8(kv.key())] = std::move(*s);
    }
    *out = std::move(m);
    return {};
  });
}

JsonFields& JsonFields::Object(std::string key, Decoder decode) {
  return Add(
      std::move(key),
      [decode = std::move(decode)](const json::value& v, Strictness s, const std::string& k) -> Result<void> {
        if (v.is_null()) return {};
        // The decoder is not told which key it sits under, so its error gets that key here.
        if (auto r = decode(v, s); !r) return PrefixPath(r.error(), k);
        return {};
      });
}

JsonFields& JsonFields::Raw(std::string key, std::optional<json::value>* out) {
  // Null is stored like any other value, so an optional that started empty and is still empty
  // means the key did not occur.
  return Add(std::move(key), [out](const json::value& v, Strictness, const std::string&) -> Result<void> {
    *out = v;
    return {};
  });
}

Result<void> JsonFields::Decode(const json::value& v, Strictness s) const {
  if (v.is_null()) return {};  // null leaves a record as it is, as it does a field
  if (!v.is_object())
    return MakeError(fmt::format("{}{}{}object", kTypeErrorPrefix, Describe(v), kIntoValue));
  for (const auto& kv : v.get_object()) {
    const std::string_view key = kv.key();
    // An exact match wins; otherwise the first field whose key differs only in letter case (Unicode
    // simple case folding, so "ſcale" is "scale").
    const std::string* matched = nullptr;
    // All fields are tried exactly before any is tried by folding: with "id" and "ID" both bound,
    // the input key "ID" reaches the second, not the first.
    for (const auto& f : fields_)
      if (f.key == key) {
        matched = &f.key;
        break;
      }
    if (matched == nullptr)
      for (const auto& f : fields_)
        if (EqualFold(f.key, key)) {
          matched = &f.key;
          break;
        }
    if (matched == nullptr) {
      if (s == Strictness::kStrict) return MakeError(std::string(kUnknownFieldPrefix) + Quote(key));
      continue;
    }
    const std::string name = *matched;
    // Every binding under this key runs in declaration order, so a Raw declared first has captured
    // the value even when a typed one then refuses it.
    for (const auto& f : fields_)
      if (f.key == name)
        if (auto r = f.apply(kv.value(), s, name); !r) return r;
  }
  return {};
}

}  // namespace kesto::base
