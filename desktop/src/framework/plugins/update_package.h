// Update packages: a gzip-compressed tar archive of the program's folder (the main executable at its
// top, with the files that live beside it), read into memory and put in place of the installed
// program. Only regular files and folders are taken, under relative paths that stay inside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace velmora::framework::plugins {

// The largest package download.
inline constexpr size_t kMaxPackageBytes = size_t{1} << 30;
// The most files and folders a package may hold, and the most bytes its files may hold together; a
// package past either is refused from its headers, before its data is read or anything is written.
inline constexpr size_t kMaxPackageEntries = 20000;
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{512} << 20;

struct PackageEntry {
  std::string path;  // relative, "/"-separated, without "." or ".." parts
  bool directory = false;
  bool executable = false;
  std::string data;
};

// Reads a package (ustar, with pax or GNU long names) as it is decompressed. Links, devices, absolute
// paths, paths that leave the folder, repeated paths, damaged archives and packages past the limits
// above are refused.
// Pure: no I/O. Thread: any.
velmora::Result<std::vector<PackageEntry>> ReadPackage(std::string_view bytes);

// Puts the package's entries in place of the program `main_name` in `folder` and the files beside it:
// everything is written into a staging folder inside `folder` first (locked while the install runs),
// flushed to disk once, then each top-level entry is swapped in with one rename (the main executable
// last), and the old files are removed. The staging folder is removed however the install ends. A
// package without the main executable, or any failure, leaves the program as it was (what was swapped
// in already is swapped back).
// Thread: any (blocking file work; run it off the main thread).
velmora::Result<void> InstallPackage(const std::filesystem::path& folder, std::string_view main_name,
                                     const std::vector<PackageEntry>& entries);

// Removes the staging folders in `folder` that installs of `main_name` left when they were cut off (the
// program stopped, a power cut); a staging folder whose install is still running is left alone.
// Answers how many were removed. Thread: any (blocking file work).
size_t RemoveLeftStaging(const std::filesystem::path& folder, std::string_view main_name);

}  // namespace velmora::framework::plugins
