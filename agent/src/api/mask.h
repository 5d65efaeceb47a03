// Masking of secrets in the configuration that "/config" shows.
// Pure function: safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesto::api {

// What "/config" shows of a secret: eight asterisks.
inline constexpr std::string_view kMasked = "********";

// A URL with its secrets masked: the user information becomes the user "********" without a password,
// each query parameter keeps its name and gets the value "********", the fragment is dropped. An empty
// text stays empty; a text that does not parse as a URL reference becomes "********" as a whole.
std::string maskURL(std::string_view url);

}  // namespace kesto::api
