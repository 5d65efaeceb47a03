// Update packages: a gzip-compressed tar archive of the program's folder (the main executable at its
// top, with the files that live beside it), read into memory and put in place of the installed
// program. Only regular files and folders are taken, under relative paths that stay inside the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace velmora::framework {

// The largest package, once decompressed.
inline constexpr size_t kMaxPackageBytes = size_t{1} << 30;

struct PackageEntry {
  std::string path;  // relative, "/"-separated, without "." or ".." parts
  bool directory = false;
  bool executable = false;
  std::string data;
};

// Reads a package (ustar, with pax or GNU long names). Links, devices, absolute paths, paths that
// leave the folder, repeated paths and damaged archives are refused.
// Pure: no I/O. Thread: any.
velmora::Result<std::vector<PackageEntry>> ReadPackage(std::string_view bytes);

// Puts the package's entries in place of the program `main_name` in `folder` and the files beside it:
// everything is written into a staging folder inside `folder` first, then each top-level entry is
// swapped in with one rename (the main executable last), and the old files are removed; a staging
// folder that a cut-off install left is removed first. A package without the main executable, or any
// failure, leaves the program as it was (what was swapped in already is swapped back).
// Thread: any (blocking file work; run it off the main thread).
velmora::Result<void> InstallPackage(const std::filesystem::path& folder, std::string_view main_name,
                                     const std::vector<PackageEntry>& entries);

}  // namespace velmora::framework
