#include "program/process_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velmora::program {

bool HoldMallocThresholds() {
  // Fixed values, not glibc's defaults: a default threshold follows the largest block freed so far.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
  return mapped && trimmed;
}

std::optional<std::string> TunablesWithHugePages(const char* current) {
  const std::string setting = std::string(kHugePagesTunable) + "=1";
  if (current == nullptr || *current == '\0') return setting;
  // GLIBC_TUNABLES is a list of name=value items separated by colons.
  std::string_view rest(current);
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string_view item = rest.substr(0, end);
    if (item.substr(0, item.find('=')) == kHugePagesTunable) return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(current) + ":" + setting;
}

void StartWithHugePages(char** argv) {
  const std::optional<std::string> tunables = TunablesWithHugePages(std::getenv("GLIBC_TUNABLES"));
  if (!tunables || argv == nullptr || argv[0] == nullptr) return;
  if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not started again: the variable stays set, so the program's children get huge pages at least.
}

}  // namespace velmora::program
