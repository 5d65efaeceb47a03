// velmora-baskool: the weighbridge workstation's desktop program.
#include <iostream>

#include "program/process_memory.h"
#include "program/startup.h"

int main(int /*argc*/, char** argv) {
  // Before GTK, WebKit or any thread allocates.
  velmora::program::StartWithHugePages(argv);
  if (!velmora::program::HoldMallocThresholds())
    std::cerr << "the memory allocator's thresholds could not be set\n";
  velmora::program::RunApp();
}
