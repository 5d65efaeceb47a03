// The agent's log file: appends, and before a write that finds the file past its limit moves it to the
// one backup (path + ".1", replacing an older one) and starts a new, empty file. The file is created
// with owner-only access.
// Thread: Write and Close may be called from any thread; they are serialised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace kesto::logs {

inline constexpr std::int64_t kLogFileLimit = 20 * 1024 * 1024;

class RotatingFile {
 public:
  // Opens (creating) the file for appending; fails with the system's message.
  static base::Result<std::unique_ptr<RotatingFile>> Open(std::filesystem::path path, std::int64_t limit);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes all bytes, rotating first when the file is already past the limit. Returns the count written.
  base::Result<std::size_t> Write(std::string_view bytes);
  // Closes the file; a second Close fails with "invalid argument".
  base::Result<void> Close();

  std::int64_t size() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  RotatingFile(std::filesystem::path path, std::int64_t limit) : path_(std::move(path)), max_(limit) {}
  base::Result<void> OpenLocked();

  mutable std::mutex mu_;
  std::filesystem::path path_;
  std::int64_t max_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace kesto::logs
