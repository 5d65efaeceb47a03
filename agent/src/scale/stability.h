// Decides stability for profiles whose frames carry no stability flag of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "scale/parser.h"

namespace kesto::scale {

// Counts a weight as stable once enough recent readings, spanning enough time on the monotonic clock,
// lie within the tolerance of each other. A jump beyond the tolerance starts over from that reading.
// Memory is bounded: at most max(count, 1024) readings with a window, at most count without.
// Thread: owned by one reader and touched only under its lock.
class StabilityDetector {
 public:
  // A count below 1 is raised to 1; a window of 0 ms asks for no time span.
  StabilityDetector(int64_t stableCount, int64_t stableToleranceKg, int64_t stableWindowMs);
  // Records a reading; returns whether the weight counts as stable now.
  bool Add(const Reading& r);

 private:
  struct Entry {
    int64_t kg;
    std::chrono::steady_clock::time_point mono;
  };

  std::size_t count_;
  int64_t tolKg_;
  std::chrono::nanoseconds window_;
  std::deque<Entry> buf_;
};

}  // namespace kesto::scale
