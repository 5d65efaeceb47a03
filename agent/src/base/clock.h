// Time in the agent. Every time stamp carries the wall-clock time, which is shown, logged and sent,
// and a monotonic reading, which every age, span and staleness test uses, so that a change of the
// system clock never makes a reading look fresh or stale.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace kesto::base {

struct Timestamp {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;
};

// The source of time stamps. Implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp Now() = 0;
};

// The system's wall clock and its steady clock.
class SystemClock : public Clock {
 public:
  Timestamp Now() override;
};

// A clock for tests that moves only when told to. It starts at the given wall time with an arbitrary
// monotonic reading.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall = {});

  Timestamp Now() override;
  // Moves both readings forward by `d`.
  void Advance(std::chrono::nanoseconds d);
  // Sets the wall clock alone, as when the system's time is changed; the monotonic reading stays.
  void SetWall(std::chrono::system_clock::time_point wall);
  // Sets both readings.
  void Set(Timestamp t);

 private:
  std::mutex mu_;
  Timestamp now_;
};

// Milliseconds from `from` to `to` by the monotonic readings alone (negative when `to` is earlier).
std::chrono::milliseconds Elapsed(const Timestamp& from, const Timestamp& to);

// The wall time as UTC text with exactly three digits of milliseconds (truncated) and the letter Z:
// "2026-12-15T06:28:40.123Z".
std::string FormatUtc(std::chrono::system_clock::time_point t);
// FormatUtc's text appended to `out`.
void AppendUtc(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace kesto::base
