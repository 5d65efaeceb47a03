// The placeholder forms of the agent's messages. %s, %d, %c are plain fmt::format of a text, an
// integer and a character, and %w is fmt::format of `error.message`; %q and %v need the helpers here.
#pragma once

#include <string>
#include <string_view>

namespace kesto::base {

// %q: `s` between double quotes, with a backslash before `"` and `\`, the short escapes \a \b \f \n \r
// \t \v, \xNN for other control bytes, DEL and bytes that are not valid UTF-8, and \uNNNN or
// \UNNNNNNNN for runes that are not printable (format characters, non-ASCII spaces, C1 controls).
// Printable text, Persian included, is kept as it is.
std::string Quote(std::string_view s);

// %v of a number: the shortest digits that read back as the same double, in plain notation, or in
// exponent form (1e+21, 1e-05) when the decimal exponent is below -4 or at least 21; "NaN", "+Inf",
// "-Inf" for the special values. 1000 gives "1000", 0.5 gives "0.5", -0 gives "-0".
std::string FormatValue(double v);

// The shortest decimal digits of a finite double: value = 0.digits * 10^point, with `digits` free of
// leading and trailing zeros ("0" and point 1 for zero). The number writers build on this.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};
ShortestDecimal Shortest(double v);

// Writes a ShortestDecimal in plain notation ("1000", "0.005").
std::string PlainNotation(const ShortestDecimal& d);
// Writes a ShortestDecimal in exponent form with a signed exponent of at least `min_exp_digits`
// digits ("1e+21", "1.5e-07" with 2).
std::string ExponentNotation(const ShortestDecimal& d, int min_exp_digits);

}  // namespace kesto::base
