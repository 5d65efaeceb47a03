// The script injected at document start into every page of a window: the page bridge object
// `window.__VELMORA__` (invoke, listen, emit, fetch, spawn) over the window's script-message handler.
#pragma once

#include <string_view>

namespace velmora::framework {

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "velmora";

std::string_view BridgeScript();

}  // namespace velmora::framework
