// Builds the agent's logger: lines into "logs/agent.log" under the data directory and, for a console
// run, mirrored to the console after the file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "logs/rotating_file.h"

namespace kesto::logs {

// Receives each log line for the console; empty for a run without a console.
using ConsoleWriter = std::function<void(std::string_view line)>;

struct AgentLog {
  std::unique_ptr<base::Logger> logger;
  std::shared_ptr<RotatingFile> file;
};

// Creates the folder "logs" (owner-only) with its parents and opens its "agent.log". Level Debug with
// debug, else Info. A line that cannot be written to the file is dropped and not shown on the console.
base::Result<AgentLog> NewLogger(const std::filesystem::path& data_dir, bool debug, ConsoleWriter console);

// Creates a folder and its missing parents with the given mode; the system's message on failure.
base::Result<void> MakeDirs(const std::filesystem::path& dir, unsigned mode);

}  // namespace kesto::logs
