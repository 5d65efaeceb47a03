#include "program/commands/agent_config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstring>

#include "framework/utf8_text.h"

namespace velmora::program::commands {

namespace fs = std::filesystem;
using velmora::MakeError;
using velmora::Result;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// "<what> <path>: <the system's reason>", with the path made showable.
velmora::Error IoError(std::string_view what, const fs::path& path, int error) {
  return MakeError(std::string(what) + " " + framework::ToDisplayText(path.native()) + ": " +
                   std::strerror(error));
}

// Closes a descriptor once; a failure of close is reported by Close() only.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; returns 0 or the errno of a failed close.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Creates `folder` and every missing folder above it, each new one with mode 0700, then sets `folder`
// itself to 0700 (it may be left from an earlier, looser version).
Result<void> CreatePrivateFolders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), kFolderMode) == 0) {
      if (::chmod(partial.c_str(), kFolderMode) != 0)
        return IoError("cannot set the mode of", partial, errno);
      continue;
    }
    // An existing folder is fine, whatever mkdir said about it (a read-only parent, for one).
    const int error = errno;
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return IoError("cannot create the folder", partial, error == EEXIST ? ENOTDIR : error);
  }
  if (::chmod(folder.c_str(), kFolderMode) != 0) return IoError("cannot set the mode of", folder, errno);
  return {};
}

Result<void> WriteAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoError("cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Makes the rename itself survive a power cut. The file is already in place, so a failure only costs
// durability and is not reported.
void FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<AgentConfigName> AgentConfigNameFromJson(std::string_view name) {
  if (name == "real") return AgentConfigName::kReal;
  if (name == "demo") return AgentConfigName::kDemo;
  return std::nullopt;
}

std::string_view AgentConfigFileName(AgentConfigName name) {
  return name == AgentConfigName::kDemo ? "config-demo.json" : "config.json";
}

Result<fs::path> AgentConfigPath(const fs::path& data_dir, AgentConfigName name) {
  if (data_dir.empty() || !data_dir.is_absolute()) {
    return MakeError("the per-user data folder is unknown: \"" + framework::ToDisplayText(data_dir.native()) +
                     "\" is not an absolute path");
  }
  return data_dir / "agent" / std::string(AgentConfigFileName(name));
}

Result<boost::json::value> ReadAgentConfig(const fs::path& data_dir, AgentConfigName name) {
  auto path = AgentConfigPath(data_dir, name);
  if (!path) return path.error();
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return nullptr;
    return IoError("cannot open", *path, errno);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOENT) return nullptr;
      return IoError("cannot read", *path, errno);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  if (!framework::IsValidUtf8(text)) return MakeError(std::string(kNotUtf8Text));
  return boost::json::value(text);
}

Result<void> ReplaceFilePrivately(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return MakeError(std::string(kConfigPathInvalidText));
  if (auto made = CreatePrivateFolders(folder); !made) return made.error();

  fs::path temporary = target;
  temporary += ".tmp";
  // O_TRUNC empties a temporary file that an earlier failed write left behind.
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) return IoError("cannot create", temporary, errno);
  // The mode given to open is reduced by the umask and ignored for an existing file.
  if (::fchmod(fd.get(), kFileMode) != 0) return IoError("cannot set the mode of", temporary, errno);
  if (auto written = WriteAll(fd.get(), bytes, temporary); !written) return written.error();
  if (::fsync(fd.get()) != 0) return IoError("cannot flush to disk", temporary, errno);
  if (const int error = fd.Close(); error != 0) return IoError("cannot close", temporary, error);

  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(temporary.c_str());
    return MakeError("cannot rename " + framework::ToDisplayText(temporary.native()) + " to " +
                     framework::ToDisplayText(target.native()) + ": " + std::strerror(error));
  }
  FlushFolder(folder);
  return {};
}

Result<boost::json::value> WriteAgentConfig(const fs::path& data_dir, AgentConfigName name,
                                            std::string_view json) {
  // The text must be one JSON value. It is checked before anything on disk is touched and then written
  // as it came. The reader's default depth of 32 would refuse some valid documents.
  boost::json::parse_options options;
  options.max_depth = 1000;
  boost::system::error_code parse_error;
  (void)boost::json::parse(json, parse_error, {}, options);
  if (parse_error) return MakeError("invalid JSON: " + parse_error.message());

  auto path = AgentConfigPath(data_dir, name);
  if (!path) return path.error();
  if (auto replaced = ReplaceFilePrivately(*path, json); !replaced) return replaced.error();
  if (!framework::IsValidUtf8(path->native())) return MakeError(std::string(kConfigPathInvalidText));
  return boost::json::value(path->native());
}

Result<boost::json::value> RemoveAgentConfig(const fs::path& data_dir, AgentConfigName name) {
  auto path = AgentConfigPath(data_dir, name);
  if (!path) return path.error();
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return IoError("cannot remove", *path, errno);
  return nullptr;
}

}  // namespace velmora::program::commands
