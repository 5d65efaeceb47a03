// The command line's fixed texts.
#pragma once

namespace kesto::cli {

inline constexpr const char* kAgentVersion = "0.1.0";

}  // namespace kesto::cli
