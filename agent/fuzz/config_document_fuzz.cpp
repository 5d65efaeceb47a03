// The configuration document as the agent loads it from its file: read, decoded strictly over the
// defaults, the profile resolved and every setting validated. A document that loads is written back
// in its written form and must load again to the same settings.
#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"

namespace {

std::filesystem::path g_dir;

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kesto-fuzz-config-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  g_dir = pattern;
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = g_dir / "config.json";
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  auto loaded = kesto::config::Load(path);
  if (!loaded) return 0;

  const auto again_path = g_dir / "written.json";
  WriteFile(again_path, boost::json::serialize(kesto::config::ConfigToJson(*loaded)));
  auto again = kesto::config::Load(again_path);
  if (!again || !(*again == *loaded)) std::abort();
  (void)loaded->ResolvedDataDir();
  return 0;
}
