// Turns one indicator frame into a whole-kilogram weight and, where the frame carries one, the
// indicator's own stability flag.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "scale/profile.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace kesto::scale {

using Rational = boost::multiprecision::cpp_rational;

// Largest weight magnitude accepted, in kilograms (2^31, both signs included).
inline constexpr int64_t kMaxWeightKg = int64_t{1} << 31;

// One parsed frame.
struct Reading {
  // Whole kilograms.
  int64_t Kg = 0;
  bool Stable = false;
  // Whether Stable is the indicator's own verdict (the profile's expression has a group s).
  bool HasStableFlag = false;
  // The frame's printable text.
  std::string Raw;
  // Time of reception.
  base::Timestamp At;
};

// Rounds to the nearest integer, halves away from zero, exactly. Fails with "weight out of range"
// when the magnitude of the result would exceed 2^31.
base::Result<int64_t> roundHalfAwayFromZero(const Rational& v);

// A frame parser built from one profile. Read-only once built, so one parser may serve several
// threads; copies share the compiled expression.
class Parser {
 public:
  // Parses one frame received at `at`. Fails when the frame does not match the expression, the weight
  // is not a number or it is out of range; a failure changes nothing.
  base::Result<Reading> Parse(std::string_view frame, const base::Timestamp& at) const;
  // The profile the parser was built from.
  const Profile& profile() const { return prof_; }

 private:
  friend base::Result<Parser> NewParser(const Profile& profile);
  Parser() = default;

  std::shared_ptr<const re2::RE2> re_;
  int wIdx_ = 0;
  int sIdx_ = -1;
  int groups_ = 0;
  Profile prof_;
  Rational mult_;
  Rational pow_;
};

// Builds a parser: compiles the expression, finds its groups, converts the multiplier once to an exact
// rational (0.1 is exactly one tenth). The terminator is not looked at. Fails with the first problem.
base::Result<Parser> NewParser(const Profile& profile);

}  // namespace kesto::scale
