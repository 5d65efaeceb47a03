#include "program/process_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Each case runs in a process of its own (gtest_discover_tests), so glibc's thresholds start at their
// defaults, as at the program's start, and the case sets them as main does.
namespace velmora::program {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

void* Touched(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block) std::memset(block, 0x5a, bytes);
  return block;
}

// The pattern of a busy shift: a large block freed first (a frame, a parsed receipt) raises glibc's
// default threshold; then large blocks of a little less, each with a small allocation after it that
// stays, as the program's objects do.
struct Shift {
  std::vector<void*> large;
  std::vector<void*> small;
  Shift(std::size_t frames, std::size_t bytes) {
    large.reserve(frames);
    small.reserve(frames);
    std::free(Touched(bytes + kMiB));
    for (std::size_t i = 0; i < frames; ++i) {
      large.push_back(Touched(bytes - i * 4096));
      small.push_back(Touched(64));
    }
  }
  void FreeLarge() {
    for (void* block : large) std::free(block);
    large.clear();
  }
  ~Shift() {
    FreeLarge();
    for (void* block : small) std::free(block);
  }
};

// Under AddressSanitizer the sanitizer's allocator stands in for glibc's, whose thresholds these
// cases are about.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_GLIBC_MALLOC() GTEST_SKIP() << "the sanitizer's allocator replaces glibc's"
#else
#define SKIP_WITHOUT_GLIBC_MALLOC() static_cast<void>(0)
#endif

TEST(ProcessMemoryTest, LargeBlocksAreMappedAndReturnedAfterALargerOneWasFreed) {
  SKIP_WITHOUT_GLIBC_MALLOC();
  ASSERT_TRUE(HoldMallocThresholds());
  const struct mallinfo2 before = mallinfo2();
  Shift shift(7, 6 * kMiB);
  for (void* block : shift.large) ASSERT_NE(block, nullptr);
  const struct mallinfo2 held = mallinfo2();
  EXPECT_EQ(held.hblks - before.hblks, 7u) << "large blocks taken from the heap instead of mapped";
  shift.FreeLarge();
  const struct mallinfo2 after = mallinfo2();
  // Freed, they leave no free memory behind in the heap.
  EXPECT_LT(after.fordblks, before.fordblks + kMiB)
      << (after.fordblks - before.fordblks) / kMiB << " MiB of freed blocks kept in the heap";
  EXPECT_EQ(after.hblks, before.hblks);
}

TEST(ProcessMemoryTest, FreeMemoryAtTheHeapsTopIsHandedBack) {
  SKIP_WITHOUT_GLIBC_MALLOC();
  ASSERT_TRUE(HoldMallocThresholds());
  std::free(Touched(8 * kMiB));
  const struct mallinfo2 before = mallinfo2();
  // A frame after a larger one was freed, then 8 MiB in blocks below the mmap threshold: these come
  // from the heap, which grows by as much.
  std::free(Touched(6 * kMiB));
  // Reserved first: a vector grown meanwhile would sit among the blocks and pin them.
  std::vector<void*> blocks;
  blocks.reserve(128);
  for (int i = 0; i < 128; ++i) blocks.push_back(Touched(64 * 1024));
  EXPECT_GE(mallinfo2().arena, before.arena + 7 * kMiB);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  const struct mallinfo2 after = mallinfo2();
  EXPECT_LT(after.arena, before.arena + kMiB)
      << (after.arena - before.arena) / kMiB << " MiB kept at the heap's top";
}

}  // namespace
}  // namespace velmora::program
