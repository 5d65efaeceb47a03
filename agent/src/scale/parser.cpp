/*
 * Turns one frame of indicator text into whole kilograms, with exact rational arithmetic from the
 * digits up to a single final rounding. NewParser does the work that depends on the profile alone:
 * it compiles the expression, finds its groups and converts the scaling factors, so Parse only has
 * to match, read digits and scale. ReadDecimal serves both, for the multiplier and for the
 * captured weight. Problems come back as errors, not as partial readings.
 */
#include "scale/parser.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/format.h"
#include "scale/frame_regex.h"

namespace kesto::scale {
namespace {

using boost::multiprecision::cpp_int;

constexpr int64_t kMaxDecimals = 9;

// Decimal digits to an integer, 18 digits at a time so that short weights stay on the fast path.
cpp_int DigitsToInt(std::string_view digits) {
  // Indexed by the number of digits in a chunk, 1 to 18; 10^18 still fits in uint64_t.
  static constexpr std::array<uint64_t, 19> kPow10 = {1ULL,
                                                      10ULL,
                                                      100ULL,
                                                      1000ULL,
                                                      10000ULL,
                                                      100000ULL,
                                                      1000000ULL,
                                                      10000000ULL,
                                                      100000000ULL,
                                                      1000000000ULL,
                                                      10000000000ULL,
                                                      100000000000ULL,
                                                      1000000000000ULL,
                                                      10000000000000ULL,
                                                      100000000000000ULL,
                                                      1000000000000000ULL,
                                                      10000000000000000ULL,
                                                      100000000000000000ULL,
                                                      1000000000000000000ULL};
  cpp_int n = 0;
  std::size_t i = 0;
  while (i < digits.size()) {
    const std::size_t len = std::min<std::size_t>(18, digits.size() - i);
    uint64_t chunk = 0;
    for (std::size_t k = 0; k < len; ++k) chunk = chunk * 10 + static_cast<uint64_t>(digits[i + k] - '0');
    // Shifts what was read so far left by the chunk's length. For 20 digits the first pass reads
    // 18 with n at 0, the second reads 2 and computes n * 100 + chunk. The cap of 18 keeps chunk
    // below 10^18, so the inner loop cannot overflow.
    n = n * kPow10[len] + chunk;
    i += len;
  }
  return n;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads an optional sign, decimal digits and an optional point followed by digits, exactly. Other
// notations (exponents, fractions, base prefixes, a bare point) are refused.
bool ReadDecimal(std::string_view s, Rational* out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string_view whole = s;
  std::string_view fraction;
  if (const auto point = s.find('.'); point != std::string_view::npos) {
    whole = s.substr(0, point);
    fraction = s.substr(point + 1);
    // An empty part fails AllDigits, so "5." is refused here and ".5" by the check on whole.
    if (!AllDigits(fraction)) return false;
  }
  if (!AllDigits(whole)) return false;
  std::string digits;
  cpp_int numerator;
  if (fraction.empty()) {
    numerator = DigitsToInt(whole);
  } else {
    digits.reserve(whole.size() + fraction.size());
    digits.append(whole).append(fraction);
    numerator = DigitsToInt(digits);
  }
  if (negative) numerator = -numerator;
  // "12.50" gives the digits 1250 and two fraction digits, so 1250/100, which the rational reduces
  // to 25/2.
  if (fraction.empty()) {
    *out = Rational(numerator);
  } else {
    *out =
        Rational(numerator, boost::multiprecision::pow(cpp_int(10), static_cast<unsigned>(fraction.size())));
  }
  return true;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Works on the magnitude and restores the sign last, which treats both signs alike: for -5/2 the
// magnitude is (10 + 2) / 4 = 3 and the result -3.
base::Result<int64_t> roundHalfAwayFromZero(const Rational& v) {
  const cpp_int& num = boost::multiprecision::numerator(v);
  const cpp_int& den = boost::multiprecision::denominator(v);
  // floor(|n/d| + 1/2) = floor((2|n| + d) / 2d); the denominator of a normalised rational is positive.
  const cpp_int magnitude = (2 * abs(num) + den) / (2 * den);
  // Tested while still a big integer, since only a value within the limit is sure to fit the
  // int64_t conversion below.
  if (magnitude > kMaxWeightKg) return base::MakeError("weight out of range");
  const auto kg = magnitude.convert_to<int64_t>();
  return num < 0 ? -kg : kg;
}

base::Result<Parser> NewParser(const Profile& profile) {
  std::shared_ptr<const RE2> re = CompileFrameRegex(profile.frameRegex);
  if (!re->ok()) return base::MakeError("frameRegex: " + re->error());
  if (TooManyGroups(*re)) {
    return base::MakeError(
        "frameRegex: too many capture groups: " + std::to_string(re->NumberOfCapturingGroups()) +
        " (at most " + std::to_string(kMaxFrameGroups) + ")");
  }

  Parser parser;
  parser.wIdx_ = GroupIndex(*re, "w");
  if (parser.wIdx_ < 0) return base::MakeError("frameRegex must contain a group named w");

  const double m = profile.multiplier;
  if (!std::isfinite(m) || m <= 0) return base::MakeError("invalid multiplier " + base::FormatValue(m));
  // The shortest plain decimal that reads back as the same double: 0.1 becomes exactly 1/10, not the
  // binary fraction the double holds. Fixed notation of a double needs at most about 330 characters.
  std::array<char, 512> text{};
  // Fixed notation matters because ReadDecimal refuses exponents.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), m, std::chars_format::fixed);
  if (written.ec != std::errc() ||
      !ReadDecimal(std::string_view(text.data(), static_cast<std::size_t>(written.ptr - text.data())),
                   &parser.mult_)) {
    return base::MakeError("invalid multiplier " + base::FormatValue(m));
  }

  if (profile.decimals < 0 || profile.decimals > kMaxDecimals) {
    return base::MakeError("invalid decimals " + std::to_string(profile.decimals));
  }
  // With decimals 2 this is 100, so Parse reads "1234" as 12.34.
  parser.pow_ = Rational(boost::multiprecision::pow(cpp_int(10), static_cast<unsigned>(profile.decimals)));

  parser.sIdx_ = GroupIndex(*re, "s");
  if (parser.sIdx_ >= 0 && profile.stableValue.empty()) {
    return base::MakeError("stableValue is required when frameRegex has a group s");
  }
  // Group 0 is the whole match, so the count is the highest index plus one: w at 3 and s at 1 need
  // 4 slots.
  parser.groups_ = std::max(parser.wIdx_, parser.sIdx_) + 1;
  parser.re_ = std::move(re);
  parser.prof_ = profile;
  return parser;
}

base::Result<Reading> Parser::Parse(std::string_view frame, const base::Timestamp& at) const {
  std::string text;
  text.reserve(frame.size());
  for (const char c : frame) {
    const auto byte = static_cast<unsigned char>(c);
    // Other bytes are dropped, not replaced, so characters on either side of a control byte become
    // neighbours before matching.
    if (byte >= 0x20 && byte <= 0x7E) text.push_back(c);
  }

  // Only the groups up to w and s are asked for; fewer captures keep the engine on its fast paths.
  constexpr int kInline = 16;
  std::array<re2::StringPiece, kInline> inline_groups;
  std::vector<re2::StringPiece> heap_groups;
  re2::StringPiece* groups = inline_groups.data();
  if (groups_ > kInline) {
    heap_groups.resize(static_cast<std::size_t>(groups_));
    groups = heap_groups.data();
  }
  // Unanchored, so a profile that wants the whole frame to match has to say so with ^ and $.
  if (!re_->Match(text, 0, text.size(), RE2::UNANCHORED, groups, groups_)) {
    return base::MakeError("frame does not match profile: " + base::Quote(text));
  }

  const re2::StringPiece matched = groups[wIdx_];
  std::string w;
  w.reserve(matched.size());
  for (const char c : matched) {
    // Allows padding between sign and digits: "- 120" becomes "-120".
    if (c != ' ') w.push_back(c);
  }
  std::string_view number = w;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const bool hasPoint = number.find('.') != std::string_view::npos;

  Rational value;
  if (!ReadDecimal(number, &value)) {
    return base::MakeError("invalid weight " + base::Quote(std::string_view(matched.data(), matched.size())));
  }
  // The implied decimals apply only without a point: with decimals 1, "1234" means 123.4, while
  // "123.4" is taken as written.
  if (!hasPoint) value /= pow_;
  value *= mult_;
  // Rounding comes after scaling so that no fraction is lost: 12.3455 times 1000 is 12345.5, which
  // gives 12346.
  auto kg = roundHalfAwayFromZero(value);
  if (!kg) return kg.error();

  Reading reading;
  reading.Kg = *kg;
  if (sIdx_ >= 0) {
    // A group s that took no part in the match is empty and counts as not stable.
    const re2::StringPiece status = groups[sIdx_];
    reading.HasStableFlag = true;
    reading.Stable =
        !status.empty() && EqualFoldAscii(std::string_view(status.data(), status.size()), prof_.stableValue);
  }
  // The captured groups point into text, so it may be moved only after their last use.
  reading.Raw = std::move(text);
  reading.At = at;
  return reading;
}

}  // namespace kesto::scale
