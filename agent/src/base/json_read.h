// Reading the agent's records from JSON. A record binds each of its fields to a key with JsonFields,
// then decodes an object over its current values: present keys replace them, absent keys keep them.
// Keys match exactly or, failing that, ignoring letter case (Unicode simple case folding).
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kesto::base {

// Deepest nesting of arrays and objects that ParseJson accepts.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Reads the first JSON value of `text`; whatever follows it is ignored. Texts that are not valid
// UTF-8 are accepted (the record readers replace bad bytes with U+FFFD). Fails with
// "json: <what> at offset N" on bad JSON, on nesting deeper than kMaxJsonDepth and on empty input.
Result<boost::json::value> ParseJson(std::string_view text);

// kStrict refuses keys that a record does not have; kLenient ignores them. Both refuse values of the
// wrong type.
enum class Strictness { kStrict, kLenient };

// Every refusal of an unknown key reads exactly kUnknownFieldPrefix followed by the key through
// Quote(), e.g. `json: unknown field "foo"`, whatever the nesting; callers that word it otherwise
// recognise it with IsUnknownField and take the quoted key with UnknownFieldKey.
inline constexpr std::string_view kUnknownFieldPrefix = "json: unknown field ";
bool IsUnknownField(const Error& e);
// The key of an unknown-field error in double quotes, as Quote() wrote it; empty for other errors.
std::string UnknownFieldKey(const Error& e);

// The fields of one record, bound to their keys in declaration order. The bound pointers must outlive
// Decode. A value of the wrong type fails with
// "json: cannot unmarshal <JSON kind> into field <key path> of type <type>", the path joined by dots
// through nested objects (e.g. "scale.baud", type int64). Duplicate keys: the last one wins.
class JsonFields {
 public:
  // Decodes a nested record from its JSON value (never called for null, which keeps the record).
  using Decoder = std::function<Result<void>(const boost::json::value&, Strictness)>;

  // A JSON string; null keeps the current text. Bytes that are not UTF-8 become U+FFFD.
  JsonFields& Text(std::string key, std::string* out);
  // A JSON true or false; null keeps the current value.
  JsonFields& Bool(std::string key, bool* out);
  // A JSON integer within int64; fractions and exponents (1.5, 1e3) and numbers out of range are
  // refused; null keeps the current value.
  JsonFields& Int(std::string key, int64_t* out);
  // Any JSON number; null keeps the current value.
  JsonFields& Double(std::string key, double* out);
  // An array of strings (a null element gives ""); null makes the list absent.
  JsonFields& TextList(std::string key, std::optional<std::vector<std::string>>* out);
  // An object of strings with any keys (a null value gives ""); null makes the map absent.
  JsonFields& TextMap(std::string key, std::optional<std::map<std::string, std::string>>* out);
  // A nested record decoded by `decode` with the same strictness; null keeps the record.
  JsonFields& Object(std::string key, Decoder decode);
  // Captures the key's raw value (null included) so the caller can see whether it was present. A key
  // may carry Raw beside another binding; both run.
  JsonFields& Raw(std::string key, std::optional<boost::json::value>* out);

  // Decodes `v`, which must be an object (or null, which changes nothing), over the bound fields in the
  // object's key order; the first failure ends decoding and is returned.
  Result<void> Decode(const boost::json::value& v, Strictness s) const;

 private:
  using Apply = std::function<Result<void>(const boost::json::value&, Strictness, const std::string& key)>;
  struct Field {
    std::string key;
    Apply apply;
  };
  JsonFields& Add(std::string key, Apply apply);

  std::vector<Field> fields_;
};

}  // namespace kesto::base
