// Trying a frame profile on one sample frame, as the technician's page does before saving it.
// Pure code: no I/O, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/json_read.h"
#include "scale/parser.h"
#include "scale/profile.h"

namespace kesto::api {

// Body of "/test-parse": the sample as escaped text or as hexadecimal digits, and a whole profile.
struct TestParseRequest {
  std::string raw;
  std::string rawHex;
  scale::Profile profile;
};

// Decodes a "/test-parse" body over `req`; lenient mode ignores keys the request does not have, also
// inside the profile.
base::Result<void> DecodeTestParseRequest(const boost::json::value& v, TestParseRequest* req,
                                          base::Strictness strictness);

// A profile that is ready to parse: its terminator bytes and its compiled parser.
struct CheckedProfile {
  std::string terminator;
  scale::Parser parser;
};

// Checks only what parsing needs: the terminator unescapes and the expression compiles into a parser.
// Fails with the first problem, in the reader's words.
base::Result<CheckedProfile> checkProfile(const scale::Profile& profile);

// Hexadecimal digits of either letter case, white space anywhere between them ignored.
base::Result<std::string> DecodeHexSample(std::string_view hex);

// The outcome of one trial: on success the whole kilograms and the indicator's own stability flag
// (false for a profile without a status group); on failure the reason in `err`.
struct TestParseResult {
  std::string err;
  bool ok = false;
  bool stable = false;
  std::optional<std::int64_t> weightKg;
};

// Runs one trial: checks the profile, takes the sample from rawHex (or else raw, unescaped like a
// terminator), drops one trailing terminator and parses the rest at `now`. A frame longer than the
// reader's framer keeps fails as the reader reports it.
TestParseResult RunTestParse(const TestParseRequest& req, const base::Timestamp& now);

}  // namespace kesto::api
