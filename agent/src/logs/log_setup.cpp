/*
 * Creates the log folder level by level, opens the rotating file in it and builds a logger whose
 * output function writes to the file first and the console second. The first failing step ends the
 * setup with its error.
 */
#include "logs/log_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kesto::logs {

base::Result<void> MakeDirs(const std::filesystem::path& dir, unsigned mode) {
  std::filesystem::path built;
  for (const auto& part : dir.lexically_normal()) {
    built /= part;
    if (part.empty() || part == built.root_path()) continue;
    if (::mkdir(built.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    struct stat st {};
    // An existing folder, or a link to one, is accepted and keeps its own mode; err was saved
    // earlier because stat may overwrite errno.
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return base::MakeError("mkdir " + built.string() + ": " + std::strerror(err));
  }
  return {};
}

base::Result<AgentLog> NewLogger(const std::filesystem::path& data_dir, bool debug, ConsoleWriter console) {
  std::filesystem::path dir = data_dir / "logs";
  if (auto r = MakeDirs(dir, 0700); !r) return r.error();
  auto opened = RotatingFile::Open(dir / "agent.log", kLogFileLimit);
  if (!opened) return opened.error();
  std::shared_ptr<RotatingFile> file = std::move(*opened);
  // The lambda holds its own share of the file, so the logger can still write after AgentLog::file
  // is released.
  base::Logger::Output out = [file, console = std::move(console)](std::string_view line) {
    if (!file->Write(line)) return;
    if (console) console(line);
  };
  AgentLog log;
  log.logger =
      std::make_unique<base::Logger>(debug ? base::LogLevel::kDebug : base::LogLevel::kInfo, std::move(out));
  log.file = std::move(file);
  return log;
}

}  // namespace kesto::logs
