// Texts of the desktop program that are shown or stored as they stand; kept byte for byte.
#pragma once

#include <string_view>

namespace velmora::program {

// The product name: the main window's title and the package name.
inline constexpr std::string_view kProductName = "کستو باسکول";
// The package description.
inline constexpr std::string_view kPackageDescription = "Velmora weighbridge (باسکول) desktop app";

}  // namespace velmora::program
