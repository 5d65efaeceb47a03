// Media types, URL-encoded forms and URL escapes as cameras send them. Pure functions; safe on any
// thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "plate/sighting.h"

namespace kesto::plate {

// A media type (or a Content-Disposition value) split into its lower-cased type and its parameters
// (keys lower-cased, quoted values unquoted).
struct MediaType {
  std::string type;                           // empty when the value is absent or malformed
  std::map<std::string, std::string> params;  // empty when any parameter is malformed
};
MediaType ParseMediaType(std::string_view value);

// Decodes percent escapes; in query components "+" is also a blank. None on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);
std::optional<std::string> QueryUnescape(std::string_view s);
// Percent-encodes for a URL path segment and for a query component (blank as "+").
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

// The name and value pairs of a query or URL-encoded body, in order.
using FieldList = std::vector<std::pair<std::string, std::string>>;

// Reads a request's query leniently: pairs with a malformed escape or a ";" are left out.
FieldList ParseQueryLenient(std::string_view query);

// Most fields a URL-encoded body may hold.
inline constexpr std::size_t kMaxFormFields = 10000;

// Reads a URL-encoded body strictly: a malformed escape, a ";" separator or more than kMaxFormFields
// fields fail.
base::Result<FieldList> ParseFormStrict(std::string_view body);

// Each name's first value, trimmed of white space.
Form Flatten(const FieldList& fields);

}  // namespace kesto::plate
