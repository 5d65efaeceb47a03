// The indicator simulator's frame source: the weight of a scenario (a truck driving on and off, an empty
// scale, a noisy load) at a point of its time line, written in one of four indicator frame formats that
// match the built-in presets. Pure code; one generator belongs to one task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kesto::sim {

// One weight of the scenario, in kilograms, and whether the indicator would call it stable.
struct Weight {
  std::int64_t kg = 0;
  bool stable = false;
  bool operator==(const Weight&) const = default;
};

// Length of the truck scenario's cycle, in scenario seconds.
inline constexpr double kTruckCycleSeconds = 23;

class Generator {
 public:
  // The format ("status_kg", "kg", "ton", "stx") is checked first, then the scenario ("truck", "empty",
  // "noise"), both exactly. `speed` compresses time; 0 or less (or not finite) runs in real time.
  static base::Result<Generator> New(std::string_view format, std::string_view scenario, std::uint64_t seed,
                                     double speed);

  // The frame for time `t`; the first call fixes the time line's origin.
  std::string Next(std::chrono::steady_clock::time_point t);
  // The weight `seconds` into the scenario; draws from the generator for the noisy stretches.
  Weight WeightAt(double seconds);
  // The frame bytes of one weight in this generator's format.
  std::string Encode(Weight w) const;

  const std::string& format() const { return format_; }
  const std::string& scenario() const { return scenario_; }

 private:
  Generator(std::string format, std::string scenario, std::uint64_t seed, double speed);
  std::int64_t Noise();

  std::string format_;
  std::string scenario_;
  std::mt19937_64 rng_;
  double speed_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace kesto::sim
