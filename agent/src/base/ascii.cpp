/*
 * Classifies and maps characters by their ASCII value alone, with no locale and no state, so the
 * results are the same on each thread.
 */
#include "base/ascii.h"

namespace kesto::base {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsTokenChar(char c) {
  // Read as unsigned, bytes from 0x80 up fail the upper bound whether or not char is signed, so no
  // part of a UTF-8 sequence passes.
  const auto u = static_cast<unsigned char>(c);
  if (u <= ' ' || u >= 0x7F) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

std::string_view BackslashEscape(char32_t c) {
  switch (c) {
    case U'"':
      return "\\\"";
    case U'\\':
      return "\\\\";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    case U'\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace kesto::base
