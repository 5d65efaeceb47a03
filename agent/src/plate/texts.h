// The plate reader's health texts, served to the interface as `plateHealth` and shown as received.
#pragma once

#include <string_view>

namespace kesto::plate {

// Listening for cameras.
inline constexpr std::string_view kHealthActive = "پلاکخوان فعال";
// Cannot listen, or serving failed.
inline constexpr std::string_view kHealthError = "خطا در ارتباط با پلاکخوان";
// Stopped.
inline constexpr std::string_view kHealthStopped = "پلاکخوان غیرفعال";

}  // namespace kesto::plate
