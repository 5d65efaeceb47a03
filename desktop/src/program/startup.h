// The program's entry: single instance, plug-ins, print-job state, the command handler, the context built
// on its own thread, then the event loop for the rest of the process's life.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace velmora::program {

// Runs the program; never returns. Exit code 101 on a fatal start-up failure.
[[noreturn]] void RunApp();

// A later start of the program reached this instance: the main window leaves the minimised state and
// takes the focus. The arguments and working directory change nothing.
void OnSecondInstance(framework::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Body of the context thread: builds the application context.
framework::Context ContextThreadBody();

}  // namespace velmora::program
