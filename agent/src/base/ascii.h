// ASCII helpers the agent's parsers and writers share: case folding of protocol words, the token
// characters of HTTP and the backslash escapes of quoted texts.
#pragma once

#include <string>
#include <string_view>

namespace kesto::base {

// `s` with A to Z as a to z; every other byte, UTF-8 included, as it is.
std::string AsciiLower(std::string_view s);

// Whether `c` may stand in an HTTP token (a header name, a method, a media type or parameter name):
// a visible ASCII character other than the delimiters "(),/:;<=>?@[\]{}.
bool IsTokenChar(char c);

// The two-character escape that JSON texts, log values and systemd unit arguments share for `c`: \"
// \\ \n \r and \t; empty for any other character, which each writer escapes in its own way.
std::string_view BackslashEscape(char32_t c);

}  // namespace kesto::base
