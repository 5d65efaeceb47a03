// The agent program's command line: global flags, the subcommands, the console run, the service run
// and the service installation, each outcome mapped to a console message and an exit code.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logs/log_setup.h"
#include "service/service.h"
#include "supervisor/run.h"

namespace kesto::cli {

// A simulator subcommand: runs with the arguments after its name until ctx ends or it fails.
using Simulator =
    std::function<base::Result<void>(const base::ContextPtr& ctx, const std::vector<std::string>& args)>;

// What the program is made of: the agent's components, the simulators ("sim-scale", "sim-plate") and
// the service manager.
struct Program {
  supervisor::Components components;
  std::map<std::string, Simulator> simulators;
  // Empty: the machine's own (service::NewServiceManager).
  std::function<std::unique_ptr<service::ServiceManager>()> new_service_manager;
};

// The whole dispatch; returns the exit code. args[0] is the program's name.
int Main(const std::vector<std::string>& args, const Program& program);

// One agent run: loads the configuration, opens the log (mirrored to console when given), runs the
// agent and closes the log. A configuration or log failure is returned before anything is logged.
base::Result<void> RunAgent(const base::ContextPtr& ctx, const std::filesystem::path& config_path, bool debug,
                            logs::ConsoleWriter console, const Program& program);

// The running executable's path, from /proc.
base::Result<std::filesystem::path> ExecutablePath();

}  // namespace kesto::cli
