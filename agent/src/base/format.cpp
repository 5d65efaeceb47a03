/*
 * Turns texts and doubles into the forms used in messages. Quote walks a text rune by rune and
 * escapes what is not printable. For numbers, Shortest splits a double into sign, digits and
 * decimal point, and FormatValue then picks PlainNotation or ExponentNotation by the size of the
 * exponent. No state is kept between calls.
 */
#include "base/format.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/utf8.h"

namespace kesto::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Letters, marks, numbers, punctuation, symbols and the ASCII space are printable.
bool IsPrintable(char32_t r) {
  if (r == U' ') return true;
  // Controls, format characters, private-use and unassigned code points and the separators other
  // than the ASCII space fall to the default and get escaped.
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

void AppendHex(std::string& out, char32_t v, int digits) {
  // Goes from the highest digit down: 0x200B with 4 digits uses the shifts 12, 8, 4 and 0 and
  // gives 200b. Bits above the asked digits are dropped, so callers choose a width that fits.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    const std::string_view bytes = s.substr(0, d.width);
    s.remove_prefix(d.width);
    const char32_t r = d.rune;
    // The width tells a bad byte from a real U+FFFD in the text, which is three bytes long and is
    // kept as a printable symbol.
    if (r == kRuneError && d.width == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(bytes[0]), 2);
      continue;
    }
    if (r == U'"' || r == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrintable(r)) {
      out.append(bytes);
      continue;
    }
    switch (r) {
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      default:
        if (r < U' ' || r == 0x7F) {
          out += "\\x";
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          AppendHex(out, r, 4);
        } else {
          out += "\\U";
          AppendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Needs a finite value, since the text of an infinity or NaN has no exponent to split at. For 1500
// the text is "1.5e+03", which gives the digits "15" and point 4, that is 0.15 * 10^4.
ShortestDecimal Shortest(double v) {
  ShortestDecimal d;
  d.negative = std::signbit(v);
  // Zero has no leading non-zero digit, so its form is fixed here; the sign is already taken,
  // which keeps -0 apart from 0.
  if (v == 0) {
    d.digits = "0";
    d.point = 1;
    return d;
  }
  // The shortest round-trip form in scientific notation: "d.ddde[+-]xx".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  const int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  // The text has one digit before its decimal point and the struct has none, hence one more.
  d.point = exp + 1;
  return d;
}

std::string PlainNotation(const ShortestDecimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  // Three cases by where the point falls: 0.005 is "5" with point -2 and gets two zeros in front,
  // 1000 is "1" with point 4 and gets three behind, and 12.5 is "125" with point 2 and is split.
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

std::string ExponentNotation(const ShortestDecimal& d, int min_exp_digits) {
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  // Back to one digit before the point: 1.5e-07 has the digits "15" and point -6, so the exponent
  // is -7. The digits must not be empty.
  const int exp = d.digits == "0" ? 0 : d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  std::string e = std::to_string(std::abs(exp));
  if (static_cast<int>(e.size()) < min_exp_digits)
    e.insert(0, static_cast<std::size_t>(min_exp_digits) - e.size(), '0');
  out += e;
  return out;
}

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const ShortestDecimal d = Shortest(v);
  // For 0.0001 the point is -3 and the exponent -4, still plain; 0.00001 has -5 and becomes 1e-05.
  const int exp = d.point - 1;
  if (v != 0 && (exp < -4 || exp >= 21)) return ExponentNotation(d, 2);
  return PlainNotation(d);
}

}  // namespace kesto::base
