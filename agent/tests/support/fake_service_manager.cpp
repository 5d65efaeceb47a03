/*
 * Keeps all service state in files under one folder, so separate processes given the same folder
 * see the same registration. Create stores the command and the unit text, Start reads the command
 * back, spawns it in a session of its own and records its pid, and Stop reads that pid to send
 * SIGTERM. Start therefore depends on an earlier Create, and Stop on an earlier Start. Failures
 * come back as error results that name the step or file.
 */
#include "support/fake_service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kesto::testing {

namespace {

std::string Errno(int err) { return std::strerror(err); }

// Writes a file beside its target and renames it over the target, so that a reader never sees half of it.
base::Result<void> ReplaceFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  std::filesystem::path tmp = path;
  // The temporary file sits in the target's folder because a rename replaces atomically only
  // within one file system.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing here brings out a write error while the target still has its old content; the end
    // of the block then closes the file before the rename.
    if (!out.flush()) return base::MakeError("write " + tmp.string() + ": " + Errno(errno));
  }
  std::error_code ec;
  std::filesystem::permissions(tmp, static_cast<std::filesystem::perms>(mode), ec);
  // A failed permission change skips the rename, and the same ec reports whichever step failed.
  if (!ec) std::filesystem::rename(tmp, path, ec);
  if (ec) return base::MakeError("replace " + path.string() + ": " + ec.message());
  return {};
}

// The pointers posix_spawn takes: one to each string, then a null one.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  // The extra element stays null as the terminator: two strings give three pointers. They point
  // into the caller's strings, which must stay unchanged while the result is used.
  std::vector<char*> out(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), out.begin(), [](std::string& s) { return s.data(); });
  return out;
}

// Keeps the registration as files in a folder: NAME.service (the unit text), NAME.argv (the command,
// NUL-separated), NAME.pid (the started process), NAME.events (error events, one per record).
class FakeServiceManager : public service::ServiceManager {
 public:
  explicit FakeServiceManager(std::filesystem::path dir) : dir_(std::move(dir)) {}

  bool IsService() override {
    const char* started = std::getenv("KESTO_FAKE_SERVICE_STARTED");
    // An empty value counts the same as an unset variable.
    return started != nullptr && *started != '\0';
  }

  base::Result<void> Connect() override {
    // This also fails when the folder does not exist.
    if (::access(dir_.c_str(), W_OK) != 0) return base::MakeError(dir_.string() + ": " + Errno(errno));
    return {};
  }

  bool Exists(const std::string& name) override {
    std::error_code ec;
    return std::filesystem::exists(File(name, ".service"), ec);
  }

  base::Result<void> Create(const service::ServiceEntry& entry) override {
    std::string argv;
    // Each argument ends in a NUL, so spaces, newlines and empty arguments survive: "run" and "a
    // b" are stored as run, NUL, a b, NUL.
    for (const auto& a : entry.command) argv += a + '\0';
    // The command goes first because Exists looks for the .service file: a new registration
    // becomes visible only once its command is in place.
    if (auto r = ReplaceFile(File(entry.name, ".argv"), argv, 0644); !r) return r;
    return ReplaceFile(File(entry.name, ".service"), service::SystemdUnit(entry), 0644);
  }

  base::Result<void> Start(const std::string& name) override {
    std::ifstream in(File(name, ".argv"), std::ios::binary);
    std::vector<std::string> args;
    // The NUL after the last argument yields no extra empty one. A missing file leaves args empty,
    // which the next check reports.
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    if (args.empty()) return base::MakeError("service " + name + " has no command");
    std::filesystem::path out = File(name, ".out");
    // Appending keeps the output of earlier starts. The close-on-exec flag stays off the copies
    // made for descriptors 1 and 2, so the child keeps just those.
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out_fd < 0) return base::MakeError("open " + out.string() + ": " + Errno(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a new session the child is cut off from the starter's terminal and its Ctrl-C.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // 27 is the length of the name with its equals sign. Dropping an inherited marker leaves the
      // child with a single one, set below.
      if (std::strncmp(*e, "KESTO_FAKE_SERVICE_STARTED=", 27) != 0) env.emplace_back(*e);
    }
    env.push_back("KESTO_FAKE_SERVICE_STARTED=" + name);
    auto argv = Pointers(args);
    auto envp = Pointers(env);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    // posix_spawn returns its error number, so rc is used here and not errno.
    if (rc != 0) return base::MakeError("start " + args[0] + ": " + Errno(rc));
    return ReplaceFile(File(name, ".pid"), std::to_string(pid) + "\n", 0644);
  }

  base::Result<void> Stop(const std::string& name) override {
    std::ifstream in(File(name, ".pid"));
    long pid = 0;
    // A missing or unreadable pid ends here, and so does zero or less, which kill would take as a
    // process group or as every process.
    if (!(in >> pid) || pid <= 0) return base::MakeError("service " + name + " is not running");
    // Success means the signal was sent; the process may still be running when this returns.
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return base::MakeError("stop: " + Errno(errno));
    return {};
  }

  base::Result<void> Delete(const std::string& name) override {
    ::unlink(File(name, ".argv").c_str());
    ::unlink(File(name, ".pid").c_str());
    // The .service file alone decides the result, since a service that was never started has no
    // .pid file to remove. Deleting twice therefore fails the second time.
    if (::unlink(File(name, ".service").c_str()) != 0) {
      return base::MakeError("remove " + File(name, ".service").string() + ": " + Errno(errno));
    }
    return {};
  }

  void ReportError(const std::string& name, const std::string& text) override {
    std::ofstream out(File(name, ".events"), std::ios::app | std::ios::binary);
    out << "error 1 " << text << "\n";
  }

 private:
  std::filesystem::path File(const std::string& name, const char* ext) const { return dir_ / (name + ext); }
  std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<service::ServiceManager> NewFakeServiceManager(std::filesystem::path dir) {
  return std::make_unique<FakeServiceManager>(std::move(dir));
}

}  // namespace kesto::testing
