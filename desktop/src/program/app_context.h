// The program's built-in configuration: identity, the main window, the content security policy, the
// updater settings, the pages' permissions and the embedded interface pages.
#pragma once

#include "framework/context.h"

namespace velmora::program {

// The application identifier: names the per-user data folder, the web data and the single-instance lock.
// Kept the same across versions, since the pages' stored data is found through it.
inline constexpr std::string_view kAppIdentifier = "ir.velmora.baskool";
inline constexpr std::string_view kVersion = "0.1.0";
// The device agent, as the pages name it, and as it is installed beside the program.
inline constexpr std::string_view kAgentSidecar = "binaries/kesto-baskool-agent";
inline constexpr std::string_view kAgentExecutable = "kesto-baskool-agent";

// Builds the whole context in one call. Called once, on the context thread.
framework::Context BuildAppContext();

}  // namespace velmora::program
