// Bytes in, readings out: an indicator's byte stream cut by the framer, parsed and judged for
// stability, for each built-in preset. The stream is a truck driving on, settling and driving off,
// fed in the small uneven chunks a serial port delivers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/clock.h"
#include "scale/framer.h"
#include "scale/parser.h"
#include "scale/profile.h"
#include "scale/stability.h"
#include "scale/terminator.h"

namespace {

using kesto::scale::Profile;

constexpr int kFrames = 2000;

// Weight in kilograms of frame i: empty deck, a truck rolling on, settling with a little noise,
// then driving off again.
int64_t WeightAt(int i) {
  const int phase = i % 400;
  const int64_t noise = (i * 7919) % 7 - 3;
  if (phase < 50) return noise;
  if (phase < 100) return (phase - 50) * 520 + noise;
  if (phase < 350) return 26000 + noise;
  return 26000 - (phase - 350) * 520 + noise;
}

std::string Frame(const std::string& preset, int i) {
  const int64_t kg = WeightAt(i);
  const bool moving = (i % 400) >= 50 && (i % 400) < 110;
  char buf[64];
  if (preset == "generic_kg") {
    std::snprintf(buf, sizeof buf, "%8lld kg\r\n", static_cast<long long>(kg));
  } else if (preset == "generic_ton") {
    std::snprintf(buf, sizeof buf, "%s%lld.%03lld t\r\n", kg < 0 ? "-" : " ",
                  static_cast<long long>(std::llabs(kg) / 1000),
                  static_cast<long long>(std::llabs(kg) % 1000));
  } else if (preset == "generic_status_kg") {
    std::snprintf(buf, sizeof buf, "%s,GS,%+8lld kg\r\n", moving ? "US" : "ST", static_cast<long long>(kg));
  } else {
    std::snprintf(buf, sizeof buf, "\x02%c%06lld\x03", kg < 0 ? '-' : '+',
                  static_cast<long long>(std::llabs(kg)));
  }
  return buf;
}

// The stream cut into chunks of 1 to 24 bytes, in a fixed pseudo-random pattern.
std::vector<std::string> Chunks(const std::string& preset) {
  std::string stream;
  for (int i = 0; i < kFrames; ++i) stream += Frame(preset, i);
  std::vector<std::string> chunks;
  uint32_t seed = 12345;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t size = 1 + (seed >> 16) % 24;
    chunks.push_back(stream.substr(at, size));
    at += size;
  }
  return chunks;
}

void BM_FramesToReadings(benchmark::State& state, const std::string& preset) {
  const Profile profile = kesto::scale::Presets().at(preset);
  const auto term = kesto::scale::UnescapeTerminator(profile.terminator);
  auto parser = kesto::scale::NewParser(profile);
  if (!term || !parser) {
    state.SkipWithError("preset does not build");
    return;
  }
  const auto chunks = Chunks(preset);
  // A 10 Hz indicator: each chunk arrives a little later than the one before it.
  const auto step = std::chrono::milliseconds(100) * kFrames / static_cast<int64_t>(chunks.size());
  int64_t frames = 0;
  int64_t stable = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    kesto::scale::Framer framer(*term);
    kesto::scale::StabilityDetector detector(profile.stableCount, profile.stableToleranceKg,
                                             profile.stableWindowMs);
    kesto::base::Timestamp at{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    for (const auto& chunk : chunks) {
      at.wall += step;
      at.mono += step;
      for (const auto& frame : framer.Push(chunk)) {
        ++frames;
        const auto reading = parser->Parse(frame, at);
        if (!reading) {
          ++failed;
          continue;
        }
        const bool is_stable = reading->HasStableFlag ? reading->Stable : detector.Add(*reading);
        stable += is_stable ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(stable);
  }
  if (failed > 0) state.SkipWithError("frames failed to parse");
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["stable%"] =
      frames > 0 ? 100.0 * static_cast<double>(stable) / static_cast<double>(frames) : 0;
}

BENCHMARK_CAPTURE(BM_FramesToReadings, generic_kg, std::string("generic_kg"));
BENCHMARK_CAPTURE(BM_FramesToReadings, generic_ton, std::string("generic_ton"));
BENCHMARK_CAPTURE(BM_FramesToReadings, generic_status_kg, std::string("generic_status_kg"));
BENCHMARK_CAPTURE(BM_FramesToReadings, stx_fixed, std::string("stx_fixed"));

}  // namespace
