// How the program's own process asks glibc for memory. The main process frees window-sized blocks
// (frames of about 6 MB) and large parsed command arguments (a raw receipt's bytes as JSON) all day;
// glibc's default raises its mmap threshold to the largest block freed, after which such blocks come
// from the heap, which then grows a block at a time and is never handed back. Thread: call first in
// main, before any other thread starts.
#pragma once

#include <cstddef>

namespace velmora::program {

// Blocks of this size and larger are mapped on their own and unmapped when freed; free memory at the
// top of the heap beyond it is handed back to the system.
inline constexpr std::size_t kLargeBlockBytes = 128 * 1024;

// Holds glibc's mmap and trim thresholds at kLargeBlockBytes for the life of the process (setting
// them turns glibc's own adjustment off). Returns false when glibc refused either.
bool HoldMallocThresholds();

}  // namespace velmora::program
