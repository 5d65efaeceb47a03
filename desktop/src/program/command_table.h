// The handler of the program's ten own commands: the command table, the argument readers in each
// command's order, and on which thread each body runs. Every window may call every command.
#pragma once

#include "framework/app.h"

namespace velmora::program {

// Handles one call; returns false for a name not in the table (the framework then answers it).
// Thread: the main thread; the two print commands continue as tasks and answer later.
bool DispatchCommand(framework::CommandCall& call);

}  // namespace velmora::program
