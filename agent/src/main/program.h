// The agent program as it ships: the components and simulators it carries.
#pragma once

#include "cli/cli.h"

namespace kesto::main {

// The camera poller for plate mode "poll", the push receiver for "push", and the simulator
// subcommands "sim-scale" and "sim-plate".
cli::Program AgentProgram();

}  // namespace kesto::main
