// The bundled Vazirmatn as an application font. Receipts ask for Tahoma before Vazirmatn, and neither is
// installed on this system, so the embedded fonts are written to a private folder and registered with
// fontconfig, in this process and, through a small web-process extension, in every web process, where
// pages and print windows are rendered.
// Thread: the GTK main thread, after the application is built and before its first window exists.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/result.h"

namespace velmora::printing {

// The embedded keys of the bundled font files.
inline constexpr std::string_view kAppFontKeys[] = {
    "/fonts/Vazirmatn-Regular.woff2", "/fonts/Vazirmatn-Medium.woff2", "/fonts/Vazirmatn-Bold.woff2"};

// The folder, beside the executable, that holds the web-process extension.
std::filesystem::path WebExtensionsFolder();

// Writes the bundled fonts found in `assets` into `folder` (mode 0700, each file replaced whole) and
// returns the files written; a table without them writes nothing.
velmora::Result<std::vector<std::filesystem::path>> WriteAppFonts(framework::AssetTable assets,
                                                                  const std::filesystem::path& folder);

// Writes the fonts and registers the folder with fontconfig here and in the web processes to come.
velmora::Result<void> RegisterAppFonts(framework::AssetTable assets, const std::filesystem::path& folder);

}  // namespace velmora::printing
