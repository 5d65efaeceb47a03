// A stand-in for the program's start, for process_memory_test: starts itself again with the huge pages
// tunable as the program's main does, then appends one line per start to the file named by its first
// argument: its arguments after that, and GLIBC_TUNABLES. With "--block", it also maps an 8 MiB block
// with malloc and appends the kernel's flags of the mapping that holds it (VmFlags in /proc/self/smaps).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "program/process_memory.h"

namespace {

// The VmFlags line of the mapping of /proc/self/smaps that holds `address`, or "" when none does.
std::string FlagsOfMappingHolding(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8);
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  velmora::program::StartWithHugePages(argv);
  if (argc < 2) return 2;
  std::ofstream out(argv[1], std::ios::app);
  for (int i = 2; i < argc; ++i) out << argv[i] << ' ';
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  out << "GLIBC_TUNABLES=" << (tunables ? tunables : "(unset)");
  if (argc > 2 && std::strcmp(argv[2], "--block") == 0) {
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    void* block = std::malloc(kBytes);
    std::memset(block, 1, kBytes);
    out << " flags:" << FlagsOfMappingHolding(block);
    std::free(block);
  }
  out << '\n';
  return 0;
}
