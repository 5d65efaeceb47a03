// velmora-baskool: the weighbridge workstation's desktop program.
#include <iostream>

#include "lib/process_memory.h"
#include "lib/run_app.h"

int main() {
  // Before GTK, WebKit or any thread allocates.
  if (!velmora::lib::HoldMallocThresholds())
    std::cerr << "the memory allocator's thresholds could not be set\n";
  velmora::lib::run_app();
}
