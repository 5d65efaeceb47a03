/*
 * Reads, moves and prints the agent's paired time stamps. The manual clock keeps its pair under a
 * mutex, so a reader never sees one half moved without the other. Spans come from the monotonic
 * half alone and text from the wall half alone; AppendUtc builds the text and FormatUtc wraps it.
 */
#include "base/clock.h"

#include <fmt/format.h>

namespace kesto::base {

Timestamp SystemClock::Now() {
  return Timestamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall)
    : now_{wall, std::chrono::steady_clock::time_point{} + std::chrono::hours(1)} {}

Timestamp ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  // Each cast cuts d to its own clock's tick, so a part finer than that tick is lost.
  now_.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  now_.mono += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

void ManualClock::SetWall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mu_);
  now_.wall = wall;
}

void ManualClock::Set(Timestamp t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

std::chrono::milliseconds Elapsed(const Timestamp& from, const Timestamp& to) {
  // The cast cuts towards zero: 1.9 ms gives 1 and -1.9 ms gives -1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to.mono - from.mono);
}

namespace {

// `n` as `width` digits with leading zeros (n < 10^width).
char* PutDigits(char* at, unsigned n, int width) {
  // Filled from the right, since n % 10 yields the last digit first: 7 with width 3 becomes 007.
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return at + width;
}

}  // namespace

void AppendUtc(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Unlike a cast, floor goes down before 1970 too: half a millisecond before the epoch becomes -1
  // ms and prints as 1969-12-31T23:59:59.999Z. With the day floored as well, the time of day is
  // never negative.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{ms - day};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    // Years of more or fewer than four digits keep the general formatting.
    out += fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count(), hms.subseconds().count());
    return;
  }
  // Written digit by digit: "/live" stamps two or three instants on every request.
  char text[24];
  // The pieces add up to exactly 24 characters with no terminating null, so the append below goes
  // by the end pointer.
  char* at = PutDigits(text, static_cast<unsigned>(year), 4);
  *at++ = '-';
  at = PutDigits(at, static_cast<unsigned>(ymd.month()), 2);
  *at++ = '-';
  at = PutDigits(at, static_cast<unsigned>(ymd.day()), 2);
  *at++ = 'T';
  at = PutDigits(at, static_cast<unsigned>(hms.hours().count()), 2);
  *at++ = ':';
  at = PutDigits(at, static_cast<unsigned>(hms.minutes().count()), 2);
  *at++ = ':';
  at = PutDigits(at, static_cast<unsigned>(hms.seconds().count()), 2);
  *at++ = '.';
  at = PutDigits(at, static_cast<unsigned>(hms.subseconds().count()), 3);
  *at++ = 'Z';
  out.append(text, at);
}

std::string FormatUtc(std::chrono::system_clock::time_point t) {
  std::string out;
  AppendUtc(out, t);
  return out;
}

}  // namespace kesto::base
