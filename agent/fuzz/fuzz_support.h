// What the plate fuzz targets share: a fixed receive time, the letter map of a typical setup, the
// cleaning every extracted sighting goes through in the push receiver, and the guard for a fault that
// is known and being mended elsewhere.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "plate/sighting.h"
#include "plate/text.h"

namespace kesto::fuzz {

// 2023-08-11T12:49:00Z, the hour of the recorded camera event, so that its own time falls in the window.
inline base::Timestamp ReceiveTime() {
  return base::Timestamp{std::chrono::system_clock::time_point(std::chrono::seconds(1691758140)),
                         std::chrono::steady_clock::time_point(std::chrono::seconds(1000))};
}

inline const plate::LetterReplacer& Letters() {
  static const plate::LetterReplacer letters = *plate::LetterReplacer::Make(
      {{"O", "0"}, {"ي", "ی"}, {"ك", "ک"}, {"٠", "0"}, {"AB", "\xE2\x80\x8C"}, {"ALEF", "الف"}});
  return letters;
}

// What the push receiver does with a sighting before handing it on; the checks hold for every input.
inline void Clean(const std::optional<plate::Sighting>& s) {
  if (!s) return;
  if (s->raw.empty()) std::abort();
  if (s->confidence && !(*s->confidence >= 0 && *s->confidence <= 100)) std::abort();
  for (const plate::LetterReplacer* letters :
       {static_cast<const plate::LetterReplacer*>(nullptr), &Letters()}) {
    plate::CleanedPlate cleaned = plate::CleanPlate(s->raw, letters);
    (void)plate::RuneCount(cleaned.text);
  }
}

}  // namespace kesto::fuzz
