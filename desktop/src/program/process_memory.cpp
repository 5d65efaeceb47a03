#include "program/process_memory.h"

#include <malloc.h>

namespace velmora::program {

bool HoldMallocThresholds() {
  // Fixed values, not glibc's defaults: a default threshold follows the largest block freed so far.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
  return mapped && trimmed;
}

}  // namespace velmora::program
