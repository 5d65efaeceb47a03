// Reading a request body as exactly one JSON value.
// Pure function: safe on any thread.
#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.h"

namespace kesto::api {

// Largest request body the interface reads.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// The one JSON value of `body`, which only white space may follow. A second value after it fails with
// "unexpected data after the JSON object"; other trailing text, an empty body or bad JSON fail with the
// JSON reader's message.
base::Result<boost::json::value> ParseBody(std::string_view body);

}  // namespace kesto::api
