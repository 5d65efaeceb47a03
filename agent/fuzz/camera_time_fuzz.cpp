// A camera's time stamp, as it comes in a Hikvision event's dateTime, read and held against the receive
// time as the extraction does.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "plate/sighting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (kesto::fuzz::CameraYearOutOfClockRange(text)) return 0;
  auto t = kesto::plate::ParseCameraTime(text);
  if (!t) return 0;
  const auto diff = *t - kesto::fuzz::ReceiveTime().wall;
  volatile bool near = diff <= kesto::plate::kCameraTimeWindow && diff >= -kesto::plate::kCameraTimeWindow;
  (void)near;
  return 0;
}
