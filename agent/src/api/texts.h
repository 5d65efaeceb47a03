// Texts of the local HTTP interface that the desktop pages show to the operator as they stand.
// Keep the bytes exactly as they are: the pages and tests compare them literally.
#pragma once

#include <string_view>

namespace kesto::api {

// Plate reader health while the plate intake is off.
inline constexpr std::string_view kPlateReaderOff = "پلاکخوان غیرفعال";
// Plate reader health while the intake is on and no plate reader has reported yet.
inline constexpr std::string_view kPlateReaderOn = "پلاکخوان فعال";
// Refusal of a remote stop for an agent that the desktop program did not start.
inline constexpr std::string_view kShutdownRefused =
    "این سرویس باسکول توسط اپ کستو باسکول اجرا نشده و از راه دور متوقف نمیشود";
// Refusal of a remote stop when this run has no stop function.
inline constexpr std::string_view kShutdownUnavailable = "توقف سرویس در دسترس نیست";

}  // namespace kesto::api
