// The agent's JSON writer. Boost.JSON's serializer neither indents nor escapes the way the agent's
// files and answers are written, so records are serialized here: keys in the order the object holds
// them, <, > and & as \u003c \u003e \u0026, numbers in their shortest form, one line feed at the end.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kesto::base {

// Writes `v` compactly (indent 0) or with `indent` spaces per level, followed by one line feed.
// Object keys keep the object's order (callers insert them in declaration order). Texts are escaped
// like Go's encoding/json: `"` and `\`, \n \r \t, \u00XX for other control characters, <, >, &,
// U+2028 and U+2029 as \u escapes, and \ufffd for every byte that is not valid UTF-8. Integers are
// written as integers; doubles in plain notation unless below 1e-6 or at least 1e21 in magnitude,
// then in exponent form (1e-7, 1e+21). A NaN or infinity, which JSON cannot hold, is written as null:
// use WriteJsonChecked where such a value must be refused instead.
std::string WriteJson(const boost::json::value& v, int indent = 0);

// WriteJson, failing with "json: unsupported value: NaN" (or +Inf, -Inf) when `v` holds a number
// that JSON cannot represent, so that nothing is written that would not read back.
Result<std::string> WriteJsonChecked(const boost::json::value& v, int indent = 0);

// An object holding the map's entries in sorted key order (byte order), for maps whose keys are
// written sorted.
boost::json::object SortedObject(const std::map<std::string, std::string>& m);

// A text as WriteJson writes it, quotes and escapes included, appended to `out`: for records written
// field by field, such as the answers served many times a second.
void AppendJsonString(std::string& out, std::string_view s);

// The JSON form of a double alone, as WriteJson writes it ("1000", "0.5", "1e-7"); "null" when not
// finite.
std::string JsonNumber(double v);

}  // namespace kesto::base
