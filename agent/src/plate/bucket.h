// A token bucket: `rate` tokens a second up to `burst`, full at its first use. Times come from the
// caller (monotonic readings), so tests drive it with a manual clock.
// Thread: Allow may be called from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace kesto::plate {

class Bucket {
 public:
  Bucket(double rate, double burst) : rate_(rate), burst_(burst) {}

  // Refills for the time since the last call and takes one token; false when less than one is held.
  bool Allow(std::chrono::steady_clock::time_point now);

 private:
  const double rate_;
  const double burst_;
  std::mutex mu_;
  double tokens_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;  // none: never used
};

}  // namespace kesto::plate
