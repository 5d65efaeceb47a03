// What reading and installing a package costs per file, counted rather than timed: the heap allocations
// and the flushes to disk made for a package of N small files and for one of 4N. Both stay flat: no
// lookup that walks every earlier entry, no flush per file.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "framework/plugins/update_package.h"
#include "updater/update_fixtures.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};
std::atomic<size_t> flushes{0};

void* Allocate(size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every allocation of the test's process passes here (and its release to free, to match).
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// The ways a file's data is made to reach the disk, counted and then done.
extern "C" int fsync(int fd) {
  if (counting) ++flushes;
  return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  if (counting) ++flushes;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}
extern "C" int syncfs(int fd) {
  if (counting) ++flushes;
  return static_cast<int>(syscall(SYS_syncfs, fd));
}

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

struct Cost {
  size_t allocations;
  size_t flushes;
};

// Reads and installs a package of the program and `files` one-byte files in a folder of the pages'
// assets (a path longer than a short string, as real ones are).
Cost InstallCost(const fs::path& scratch, size_t files) {
  std::string tar = TarEntry("velmora-baskool", '0', "new program");
  for (size_t i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "share/velmora-pages/assets/chunk-%05zu.js", i);
    tar += TarEntry(name, '0', "x");
  }
  const std::string package = Gzip(scratch, tar + kTarEnd);
  const fs::path folder = scratch / ("bin-" + std::to_string(files));
  fs::create_directories(folder);
  WriteFile(folder / "velmora-baskool", "old program");
  allocations = 0;
  flushes = 0;
  counting = true;
  auto entries = framework::plugins::ReadPackage(package);
  const bool installed = entries && framework::plugins::InstallPackage(folder, "velmora-baskool", *entries);
  counting = false;
  EXPECT_TRUE(installed) << (entries ? "" : entries.error().message);
  EXPECT_EQ(ReadFile(folder / "share/velmora-pages/assets/chunk-00000.js"), "x");
  return {allocations, flushes};
}

TEST(UpdateCostTest, EachFileCostsTheSameHoweverManyThePackageHolds) {
  TempDir dir;
  constexpr size_t kFew = 500;
  const Cost few = InstallCost(dir.path(), kFew);
  const Cost many = InstallCost(dir.path(), 4 * kFew);
  // Four times the files, about four times the allocations (a few more for the containers' growth).
  EXPECT_LT(static_cast<double>(many.allocations) / static_cast<double>(few.allocations), 4.4)
      << few.allocations << " allocations for " << kFew << " files, " << many.allocations << " for "
      << 4 * kFew;
  // The files are flushed together, however many they are.
  EXPECT_EQ(many.flushes, few.flushes);
  EXPECT_LE(many.flushes, 3u);
}

}  // namespace
}  // namespace velmora::testing
