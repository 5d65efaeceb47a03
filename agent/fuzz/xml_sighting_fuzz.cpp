// A camera's XML event through the XML reader and the Hikvision extraction, then the plate cleaning.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "plate/sighting.h"
#include "plate/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tree = kesto::plate::ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;
  const auto at = kesto::fuzz::ReceiveTime();
  for (std::string_view vendor : {"auto", "hikvision"}) {
    kesto::fuzz::Clean(kesto::plate::Extract(vendor, nullptr, &*tree, nullptr, at));
  }
  return 0;
}
