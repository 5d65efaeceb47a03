// UTF-8 decoding shared by the quoting and JSON helpers: one rune at a time, with invalid input
// reported byte by byte so callers can escape or replace each bad byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesto::base {

// The replacement character, written for bytes that are not valid UTF-8.
inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;      // kRuneError when the bytes are invalid
  std::size_t width;  // bytes used; 1 for an invalid byte, 0 only for empty input
};

// Decodes the first rune of `s`. Overlong forms, surrogates and values above U+10FFFF are invalid and
// give {kRuneError, 1}, so a caller advancing by `width` treats every bad byte on its own.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of `r` (which must be a valid scalar value).
void AppendRune(std::string& out, char32_t r);

// `s` with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// Whether `r` is white space (the Unicode White_Space property: ASCII spaces, tabs and line ends, NEL,
// NBSP, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpaceRune(char32_t r);

// Whether `a` and `b` are equal under Unicode simple case folding, rune by rune: "K", "k" and the
// Kelvin sign match, as do "s", "S" and "ſ". Invalid bytes compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

// `s` without the white space (Unicode White_Space: ASCII spaces, tabs and line ends, NBSP, U+2000..
// U+200A, U+3000 and the rest) at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace kesto::base
