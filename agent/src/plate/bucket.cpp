#include "plate/bucket.h"

#include <algorithm>

namespace kesto::plate {

bool Bucket::Allow(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!last_) {
    tokens_ = burst_;
  } else {
    const double elapsed = std::chrono::duration<double>(now - *last_).count();
    // A reading earlier than the last one adds nothing.
    tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed) * rate_);
  }
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

}  // namespace kesto::plate
