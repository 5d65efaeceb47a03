#include "scale/stability.h"

#include <algorithm>

namespace kesto::scale {
namespace {

// Readings kept with a time window however small the count, so the window can fill at high rates.
constexpr std::size_t kWindowedReadings = 1024;
// Windows beyond a year behave alike; the clamp keeps twice the window inside the clock's range.
constexpr int64_t kLongestWindowMs = int64_t{365} * 24 * 3600 * 1000;

}  // namespace

StabilityDetector::StabilityDetector(int64_t stableCount, int64_t stableToleranceKg, int64_t stableWindowMs)
    : count_(static_cast<std::size_t>(std::max<int64_t>(stableCount, 1))),
      tolKg_(stableToleranceKg),
      window_(std::chrono::milliseconds(std::min(stableWindowMs, kLongestWindowMs))) {}

bool StabilityDetector::Add(const Reading& r) {
  const Entry entry{r.Kg, r.At.mono};
  buf_.push_back(entry);
  const bool windowed = window_ > std::chrono::nanoseconds::zero();

  if (windowed) {
    while (buf_.size() > 1 && entry.mono - buf_.front().mono > 2 * window_) buf_.pop_front();
  }

  const auto [lowest, highest] = std::minmax_element(
      buf_.begin(), buf_.end(), [](const Entry& a, const Entry& b) { return a.kg < b.kg; });
  // Weights are at most 2^31 in magnitude, so the difference cannot overflow.
  if (highest->kg - lowest->kg > tolKg_) {
    buf_.clear();
    buf_.push_back(entry);
  }

  const std::size_t limit = windowed ? std::max(count_, kWindowedReadings) : count_;
  while (buf_.size() > limit) buf_.pop_front();

  return buf_.size() >= count_ && buf_.back().mono - buf_.front().mono >= window_;
}

}  // namespace kesto::scale
