// Checks on UTF-8 text shared by the credential store and the agent configuration files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::framework {

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL bytes are allowed, as they are valid characters.
bool IsValidUtf8(std::string_view bytes);

// Number of UTF-16 code units the text takes once encoded; the text must be valid UTF-8.
size_t Utf16Length(std::string_view utf8);

// The bytes as showable text: every ill-formed sequence becomes U+FFFD. Used for paths in messages.
std::string ToDisplayText(std::string_view bytes);

}  // namespace velmora::framework
