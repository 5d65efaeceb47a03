/*
 * Decodes, encodes and compares UTF-8 text, with ICU supplying the white space and case folding
 * data. DecodeRune is the base of the reading functions: each takes one rune, acts on it and
 * advances by the returned width, which is at least 1 for non-empty input, so their loops end. The
 * width also tells a bad byte (1) from a U+FFFD really present in the text (3).
 */
#include "base/utf8.h"

#include <unicode/uchar.h>

namespace kesto::base {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t r = 0;
  char32_t min = 0;
  // C0 and C1 could begin only overlong forms, and F5 and up only values above U+10FFFF, so these
  // lead bytes are refused at once.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07u, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need + 1) return {kRuneError, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Width 1 gives the following bytes their own turn: E2 82 41 yields two errors and then "A",
    // so the letter is not swallowed.
    if ((b & 0xC0u) != 0x80u) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3Fu);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need + 1};
}

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.width == 1) {
      // One bad byte grows to three here, so the result can exceed the reserved size.
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

bool IsSpaceRune(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }

namespace {

bool IsSpace(const DecodedRune& d) { return !(d.rune == kRuneError && d.width == 1) && IsSpaceRune(d.rune); }

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (!IsSpace(d)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    // The last rune starts at the last byte that is not a continuation byte (at most 4 back).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u)
      --start;
    const DecodedRune d = DecodeRune(s.substr(start));
    // The rune must end exactly at the end of the text. With E3 80 80 80 the decoder takes three
    // of the four bytes, so the stray last byte stops the trimming.
    if (d.width != s.size() - start || !IsSpace(d)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const DecodedRune x = DecodeRune(a);
    const DecodedRune y = DecodeRune(b);
    // Folding maps one rune to one rune, so "ß" does not match "ss".
    if (x.rune != y.rune && u_foldCase(static_cast<UChar32>(x.rune), U_FOLD_CASE_DEFAULT) !=
                                u_foldCase(static_cast<UChar32>(y.rune), U_FOLD_CASE_DEFAULT))
      return false;
    // Each side advances by its own width, since matching runes can differ in length: "k" has one
    // byte, the Kelvin sign three.
    a.remove_prefix(x.width);
    b.remove_prefix(y.width);
  }
  return a.empty() && b.empty();
}

}  // namespace kesto::base
