// A camera's JSON body through the JSON reader and every vendor's extraction (the keyed fields of
// generic and Milesight cameras, Dahua's picture object), then the plate cleaning; and the poller's
// reading of fields by dotted paths.
#include <cstdint>
#include <string_view>

#include "base/json_read.h"
#include "fuzz_support.h"
#include "plate/poller.h"
#include "plate/sighting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = kesto::base::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_object()) return 0;
  const auto& obj = value->as_object();
  const auto at = kesto::fuzz::ReceiveTime();
  for (std::string_view vendor : {"auto", "generic", "milesight", "dahua", "hikvision", "unknown"}) {
    kesto::fuzz::Clean(kesto::plate::Extract(vendor, &obj, nullptr, nullptr, at));
  }
  for (std::string_view path : {"plate", "result.plate.text", "data.Picture.Plate", "a..b", ".", ""}) {
    const auto* v = kesto::plate::Lookup(&obj, path);
    (void)kesto::plate::CleanPlate(kesto::plate::ScalarString(v), &kesto::fuzz::Letters());
    (void)kesto::plate::ParseConfidence(v);
  }
  return 0;
}
