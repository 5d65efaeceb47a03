/*
 * Tries a frame profile on a sample without involving the running reader. The request body is
 * decoded into profile and sample, the profile yields terminator bytes and a parser, and the
 * sample is turned into bytes, stripped of its terminator and parsed. RunTestParse turns each
 * failure on this path into text in its result.
 */
#include "api/test_parse.h"

#include <fmt/format.h>

#include "base/format.h"
#include "scale/framer.h"
#include "scale/terminator.h"

namespace kesto::api {

base::Result<void> DecodeTestParseRequest(const boost::json::value& v, TestParseRequest* req,
                                          base::Strictness strictness) {
  base::JsonFields fields;
  fields.Text("raw", &req->raw)
      .Text("rawHex", &req->rawHex)
      .Object("profile", [req](const boost::json::value& pv, base::Strictness s) {
        return scale::DecodeProfile(pv, &req->profile, s);
      });
  return fields.Decode(v, strictness);
}

base::Result<CheckedProfile> checkProfile(const scale::Profile& profile) {
  auto term = scale::UnescapeTerminator(profile.terminator);
  if (!term) return term.error();
  auto parser = scale::NewParser(profile);
  if (!parser) return parser.error();
  return CheckedProfile{std::move(*term), std::move(*parser)};
}

// Strips white space first and then takes the digits in pairs: "0A 2b" becomes 0A2b and gives the
// bytes 10 (0*16+10) and 43 (2*16+11). Empty input gives an empty string.
base::Result<std::string> DecodeHexSample(std::string_view hex) {
  std::string digits;
  digits.reserve(hex.size());
  for (const char c : hex) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
    digits.push_back(c);
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = nibble(digits[i]);
    if (hi < 0)
      return base::MakeError("rawHex: invalid hexadecimal digit " + base::Quote(digits.substr(i, 1)));
    // Tested after the first digit of the pair, so "abc" fails as odd at its c, while "abz" fails
    // for the digit z.
    if (i + 1 == digits.size()) return base::MakeError("rawHex: odd number of hexadecimal digits");
    const int lo = nibble(digits[i + 1]);
    if (lo < 0)
      return base::MakeError("rawHex: invalid hexadecimal digit " + base::Quote(digits.substr(i + 1, 1)));
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

TestParseResult RunTestParse(const TestParseRequest& req, const base::Timestamp& now) {
  auto fail = [](const base::Error& e) { return TestParseResult{e.message, false, false, std::nullopt}; };
  auto checked = checkProfile(req.profile);
  if (!checked) return fail(checked.error());

  std::string input;
  // rawHex wins when both are given. White space alone counts as given and decodes to an empty
  // sample.
  if (!req.rawHex.empty()) {
    auto bytes = DecodeHexSample(req.rawHex);
    if (!bytes) return fail(bytes.error());
    input = std::move(*bytes);
  } else if (!req.raw.empty()) {
    auto bytes = scale::UnescapeTerminator(req.raw);
    if (!bytes) return fail(bytes.error());
    input = std::move(*bytes);
  } else {
    return fail(base::MakeError("raw or rawHex is required"));
  }

  const std::string& term = checked->terminator;
  // The size test keeps the subtraction from wrapping below zero. With a two-byte terminator at
  // its end, a 12-byte sample shrinks to 10; a sample without the terminator stays whole.
  if (input.size() >= term.size() && input.compare(input.size() - term.size(), term.size(), term) == 0)
    input.resize(input.size() - term.size());
  // The reader never parses a frame this long (its framer drops it), and matching a long text with a
  // large expression is what makes one trial expensive.
  if (input.size() > scale::kMaxFrameBytes) return fail(base::MakeError(std::string(scale::kOversizedFrame)));

  auto reading = checked->parser.Parse(input, now);
  if (!reading) return fail(reading.error());
  return TestParseResult{"", true, reading->HasStableFlag && reading->Stable, reading->Kg};
}

}  // namespace kesto::api
