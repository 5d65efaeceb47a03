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
  return std::chrono::duration_cast<std::chrono::milliseconds>(to.mono - from.mono);
}

std::string FormatUtc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

}  // namespace kesto::base
