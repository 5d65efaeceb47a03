#include "program/process_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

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

struct TunablesCase {
  const char* name;
  const char* current;  // null: GLIBC_TUNABLES unset
  std::optional<std::string> expected;
};

class TunablesWithHugePagesTest : public testing::TestWithParam<TunablesCase> {};

TEST_P(TunablesWithHugePagesTest, AddsTheTunableUnlessItIsSet) {
  EXPECT_EQ(TunablesWithHugePages(GetParam().current), GetParam().expected);
}

const TunablesCase kTunablesCases[] = {
    {"Unset", nullptr, "glibc.malloc.hugetlb=1"},
    {"Empty", "", "glibc.malloc.hugetlb=1"},
    {"OtherTunable", "glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
    {"OtherTunables", "glibc.malloc.check=3:glibc.rtld.nns=2",
     "glibc.malloc.check=3:glibc.rtld.nns=2:glibc.malloc.hugetlb=1"},
    {"AlreadyOn", "glibc.malloc.hugetlb=1", std::nullopt},
    {"TurnedOffByTheCaller", "glibc.malloc.check=3:glibc.malloc.hugetlb=0", std::nullopt},
    {"WithoutAValue", "glibc.malloc.hugetlb", std::nullopt},
    {"ALongerName", "glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
};

INSTANTIATE_TEST_SUITE_P(Values, TunablesWithHugePagesTest, testing::ValuesIn(kTunablesCases),
                         [](const testing::TestParamInfo<TunablesCase>& row) {
                           return std::string(row.param.name);
                         });

// Runs the stand-in start with `args` and GLIBC_TUNABLES set to `tunables` (unset when null); gives the
// lines it wrote, one per start that got past StartWithHugePages.
std::vector<std::string> Starts(const char* tunables, const std::vector<std::string>& args) {
  const auto out = std::filesystem::path(testing::TempDir()) / ("starts-" + std::to_string(getpid()));
  std::filesystem::remove(out);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.emplace_back(*e);
  }
  if (tunables != nullptr) env.push_back(std::string("GLIBC_TUNABLES=") + tunables);
  std::vector<std::string> argv_text = {HUGE_PAGES_START, out.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, HUGE_PAGES_START, nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove(out);
  return lines;
}

TEST(StartWithHugePagesTest, StartsAgainOnceWithTheTunableAndTheSameArguments) {
  EXPECT_EQ(Starts(nullptr, {"--one", "two words"}),
            std::vector<std::string>{"--one two words GLIBC_TUNABLES=glibc.malloc.hugetlb=1"});
  EXPECT_EQ(Starts("glibc.malloc.check=3", {}),
            std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.hugetlb=1"});
}

TEST(StartWithHugePagesTest, KeepsATunableTheCallerSet) {
  EXPECT_EQ(Starts("glibc.malloc.hugetlb=0", {"--x"}),
            std::vector<std::string>{"--x GLIBC_TUNABLES=glibc.malloc.hugetlb=0"});
}

// What the tunable is for: glibc advises huge pages for a frame-sized block. glibc advises them only
// when the system leaves huge pages to the program's advice ("madvise"); with "always" every large
// mapping gets them anyway, and with "never" none does.
TEST(StartWithHugePagesTest, AFrameSizedBlockIsAdvisedHugePages) {
  SKIP_WITHOUT_GLIBC_MALLOC();
  std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(mode_file, mode);
  if (mode.find("[madvise]") == std::string::npos) GTEST_SKIP() << "huge pages here: " << mode;
  const std::vector<std::string> lines = Starts(nullptr, {"--block"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" hg"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace velmora::program
