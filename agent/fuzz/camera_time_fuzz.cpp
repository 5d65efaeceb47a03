// A camera's time stamp, as it comes in a Hikvision event's dateTime, read and held against the receive
// time as the extraction does.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "plate/sighting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = kesto::plate::ParseCameraTime(text);
  if (!t) return 0;
  // Against the window's ends: the distance itself overflows for a time centuries away.
  const auto received = kesto::fuzz::ReceiveTime().wall;
  volatile bool near =
      *t >= received - kesto::plate::kCameraTimeWindow && *t <= received + kesto::plate::kCameraTimeWindow;
  (void)near;
  return 0;
}
