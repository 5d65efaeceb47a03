// How the program's own process asks glibc for memory. The main process frees window-sized blocks
// (frames of about 6 MB) and large parsed command arguments (a raw receipt's bytes as JSON) all day;
// glibc's default raises its mmap threshold to the largest block freed, after which such blocks come
// from the heap, which then grows a block at a time and is never handed back. So such blocks are mapped
// on their own and handed back when freed; and since each new mapping is then faulted in page by page
// (about 1,600 faults for a frame, which a virtual machine makes costly), glibc is asked to back them
// with transparent huge pages. Thread: call both first in main, before any other thread starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::program {

// Blocks of this size and larger are mapped on their own and unmapped when freed; free memory at the
// top of the heap beyond it is handed back to the system.
inline constexpr std::size_t kLargeBlockBytes = 128 * 1024;

// Holds glibc's mmap and trim thresholds at kLargeBlockBytes for the life of the process (setting
// them turns glibc's own adjustment off). Returns false when glibc refused either.
bool HoldMallocThresholds();

// glibc's tunable that has malloc advise transparent huge pages for the blocks it maps and its heap.
inline constexpr const char* kHugePagesTunable = "glibc.malloc.hugetlb";

// The value for GLIBC_TUNABLES that adds kHugePagesTunable=1 to `current` (the variable's value, null
// when unset), or nullopt when `current` already sets that tunable, whatever to: a value given by
// whoever started the program is kept.
std::optional<std::string> TunablesWithHugePages(const char* current);

// glibc reads its tunables only when a process starts: unless GLIBC_TUNABLES already sets the huge
// pages tunable, this sets it and starts the program again in place (same process, arguments and
// descriptors). Returns only when nothing was to be done or the new start failed, in which case the
// program runs on with the allocator as it is.
void StartWithHugePages(char** argv);

}  // namespace velmora::program
