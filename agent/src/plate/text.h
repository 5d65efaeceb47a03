// Small text helpers of plate intake: white-space trimming as cameras' payloads need it and counting
// code points. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesto::plate {

// `s` without leading and trailing white space: ASCII space, tab, CR, LF, VT, FF and the Unicode
// white-space characters (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Invalid bytes are kept.
std::string_view TrimSpace(std::string_view s);

// Number of Unicode code points in `s`; each byte that is not valid UTF-8 counts as one.
std::size_t RuneCount(std::string_view s);

}  // namespace kesto::plate
