/*
 * Computes a simulated weight from elapsed time and writes it as an indicator frame. Next fixes
 * the origin on its first call, scales the elapsed time by the speed, and passes the result
 * through WeightAt and Encode. Only the noisy stretches advance the random state, so their values
 * depend on the seed and on how many noisy weights were drawn before.
 */
#include "sim/generator.h"

#include <fmt/format.h>

#include <cmath>

#include "base/format.h"

namespace kesto::sim {

namespace {

// The fraction cut off toward zero.
std::int64_t Cut(double v) { return static_cast<std::int64_t>(std::trunc(v)); }

}  // namespace

base::Result<Generator> Generator::New(std::string_view format, std::string_view scenario, std::uint64_t seed,
                                       double speed) {
  if (format != "status_kg" && format != "kg" && format != "ton" && format != "stx")
    return base::MakeError(fmt::format("unknown format {} (status_kg|kg|ton|stx)", base::Quote(format)));
  if (scenario != "truck" && scenario != "empty" && scenario != "noise")
    return base::MakeError(fmt::format("unknown scenario {} (truck|empty|noise)", base::Quote(scenario)));
  return Generator(std::string(format), std::string(scenario), seed, speed);
}

Generator::Generator(std::string format, std::string scenario, std::uint64_t seed, double speed)
    : format_(std::move(format)),
      scenario_(std::move(scenario)),
      rng_(seed),
      speed_(std::isfinite(speed) && speed > 0 ? speed : 1.0) {}

// Gives 0 to 30, so a base of 19985 spreads over 19985 to 20015, centred on 20000.
std::int64_t Generator::Noise() { return static_cast<std::int64_t>(rng_() % 31); }

std::string Generator::Next(std::chrono::steady_clock::time_point t) {
  if (!start_) start_ = t;
  double x = std::chrono::duration<double>(t - *start_).count() * speed_;
  return Encode(WeightAt(x));
}

Weight Generator::WeightAt(double seconds) {
  if (scenario_ == "empty") return {0, true};
  if (scenario_ == "noise") return {19985 + Noise(), false};
  // fmod is exact, so the position in the cycle stays right however far the time line has run.
  double c = std::isfinite(seconds) ? std::fmod(seconds, kTruckCycleSeconds) : 0;
  // fmod keeps the sign of its argument: -1 second becomes 22, one second before the end of the
  // cycle.
  if (c < 0) c += kTruckCycleSeconds;
  // Each moving phase lasts two seconds, so the factor 0.5 maps it onto 0 to 1. At c = 11 the
  // second climb is half done: 13000 + 10000 = 23000 kg.
  auto ramp = [c](double a) { return (c - a) * 0.5; };
  if (c < 2) return {0, true};
  if (c < 4) return {Cut(0.5 + ramp(2) * 13000), false};
  if (c < 10) return {13000, true};
  if (c < 12) return {13000 + Cut(ramp(10) * 20000 + 0.5), false};
  if (c < 15) return {32985 + Noise(), false};
  if (c < 21) return {33000, true};
  // At c = 22 this gives 33000 - 16499 = 16501 kg; it stays at 1 kg or more until the cycle wraps
  // to a stable zero.
  return {33000 + Cut(ramp(21) * -33000 + 0.5), false};
}

// Only status_kg carries the stable flag. For 13000 kg the number reads "   13000", "13000",
// "13.000" or "013000", depending on the format; the last return serves stx, since New admits no
// fifth name.
std::string Generator::Encode(Weight w) const {
  if (format_ == "status_kg") return fmt::format("{},GS,{:8d} kg\r\n", w.stable ? "ST" : "US", w.kg);
  if (format_ == "kg") return fmt::format("{} kg\r\n", w.kg);
  if (format_ == "ton") return fmt::format("{:.3f} t\r\n", static_cast<double>(w.kg) / 1000);
  return fmt::format("\x02{:06d}\x03", w.kg);
}

}  // namespace kesto::sim
