// The indicator's byte stream through the framer, the weight parser and the stability detector, with a
// profile picked and varied by the input: a preset, a changed terminator, multiplier, decimals and
// stability settings, or a short expression of the input's own. Only profiles that pass validation
// are used, as the agent uses no other. Checks: cutting the stream into pieces of any size gives the
// same frames, and every parsed weight lies within the accepted range.
// Input layout: the stream first; from the last byte backwards the preset (in name order), a mask of
// the fields to change, the piece size, then the changed fields' values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scale/framer.h"
#include "scale/parser.h"
#include "scale/profile.h"
#include "scale/stability.h"
#include "scale/terminator.h"

namespace {

using kesto::scale::Profile;

Profile PickProfile(FuzzedDataProvider& in) {
  auto presets = kesto::scale::Presets();
  std::vector<Profile> list;
  for (auto& [name, p] : presets) list.push_back(p);
  Profile p = list[in.ConsumeIntegralInRange<std::size_t>(0, list.size() - 1)];
  const auto changes = in.ConsumeIntegral<std::uint8_t>();
  if (changes & 1) p.terminator = in.ConsumeRandomLengthString(8);
  if (changes & 2) p.multiplier = in.ConsumeFloatingPoint<double>();
  if (changes & 4) p.decimals = in.ConsumeIntegralInRange<int64_t>(-1, 12);
  if (changes & 8) p.stableCount = in.ConsumeIntegralInRange<int64_t>(0, 2000);
  if (changes & 16) p.stableToleranceKg = in.ConsumeIntegral<int64_t>();
  if (changes & 32) p.stableWindowMs = in.ConsumeIntegralInRange<int64_t>(-1, 100000);
  if (changes & 64) p.stableValue = in.ConsumeRandomLengthString(8);
  if (changes & 128) p.frameRegex = in.ConsumeRandomLengthString(64);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Profile profile = PickProfile(in);
  const auto piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string stream = in.ConsumeRemainingBytesAsString();

  if (!kesto::scale::Validate(profile)) return 0;
  auto term = kesto::scale::UnescapeTerminator(profile.terminator);
  auto parser = kesto::scale::NewParser(profile);
  if (!term || !parser) std::abort();  // validation passed, so both must build

  kesto::scale::Framer whole(*term);
  const std::vector<std::string> frames = whole.Push(stream);
  kesto::scale::Framer pieces(*term);
  std::vector<std::string> cut;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    for (auto& f : pieces.Push(std::string_view(stream).substr(at, piece))) cut.push_back(std::move(f));
  }
  // The oversized counts may differ: a long stretch is counted once per overflow of the buffer.
  if (frames != cut) std::abort();

  kesto::scale::StabilityDetector stability(profile.stableCount, profile.stableToleranceKg,
                                            profile.stableWindowMs);
  kesto::base::Timestamp at{};
  for (const auto& frame : frames) {
    at.mono += std::chrono::milliseconds(100);
    auto reading = parser->Parse(frame, at);
    if (!reading) continue;
    if (reading->Kg > kesto::scale::kMaxWeightKg || reading->Kg < -kesto::scale::kMaxWeightKg) std::abort();
    stability.Add(*reading);
  }
  return 0;
}
