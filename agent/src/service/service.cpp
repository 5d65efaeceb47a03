/*
 * Registers the agent with systemd and removes it again. InstallService and UninstallService fix
 * the order of steps and see only the ServiceManager interface; the systemd manager behind it
 * writes or deletes a unit file and runs systemctl for the rest. The presence of the unit file is
 * what counts as installed, and no other state is kept between calls. The unit text is built
 * separately, with each command argument quoted for systemd's own syntax.
 */
#include "service/service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/ascii.h"
#include "service/texts.h"

extern char** environ;

namespace kesto::service {

const char* const kServiceDescription = "خواندن وزن باسکول و پلاک دوربین و ارائه آن به برنامه دسکتاپ باسکول";

namespace {

std::string Errno(int err) { return std::strerror(err); }

// Reads until end of file, which on a pipe comes only once every write end is closed. A read error
// also ends it, keeping what has arrived so far.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Writes a file beside its target and renames it over the target.
base::Result<void> ReplaceFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  // The same directory means the same file system, which rename needs to swap the file in one
  // step; a reader sees the old content or the new, never half.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // O_TRUNC discards a leftover from an interrupted run. The umask still applies to the mode: 0644
  // under umask 027 gives 0640.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::MakeError("create " + tmp.string() + ": " + Errno(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may accept fewer bytes than offered, so the next round continues from done.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close and unlink, which may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::MakeError("write " + tmp.string() + ": " + Errno(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a power loss could leave the target's name on
  // an empty file. close is checked because it can report a late write error.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::MakeError("write " + tmp.string() + ": " + Errno(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::MakeError("rename " + path.string() + ": " + Errno(err));
  }
  return {};
}

// The pointers refer into args, which must stay alive and unchanged while they are used; the
// closing null is how the spawned program's list ends.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program without a shell and waits for it; the failure carries what it wrote on its outputs.
base::Result<void> RunProgram(std::vector<std::string> args) {
  int pipefd[2];
  // O_CLOEXEC keeps both pipe ends out of the child, apart from the copies made as descriptors 1
  // and 2, which do not inherit the flag.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return base::MakeError("pipe: " + Errno(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that asks for input gets end of file instead of waiting on the caller's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  auto argv = Argv(args);
  pid_t pid = 0;
  // The first argument must be a path, as PATH is not searched. The error number is the return
  // value, not errno.
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's own write end is closed here too, before reading; with it open, ReadAll would
  // never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return base::MakeError(args[0] + ": " + Errno(rc));
  }
  // Read before waiting: a child that fills the pipe blocks until someone reads, so waiting first
  // could hang both sides.
  std::string output = Trim(ReadAll(pipefd[0]));
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string what = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) what += " " + args[i];
  // A silent failure still gets a reason, as in "/bin/systemctl start x.service: exit status 5".
  if (output.empty()) {
    output =
        WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "terminated by a signal";
  }
  return base::MakeError(what + ": " + output);
}

class SystemdManager : public ServiceManager {
 public:
  explicit SystemdManager(std::filesystem::path unit_dir) : unit_dir_(std::move(unit_dir)) {}

  // Child processes inherit INVOCATION_ID, so a shell started from a service has it too; requiring
  // process 1 as the parent rules that case out.
  bool IsService() override {
    const char* invocation = std::getenv("INVOCATION_ID");
    return ::getppid() == 1 && invocation != nullptr && *invocation != '\0';
  }

  // This directory exists only where systemd is the running init. Testing write access here
  // reports missing rights before anything is changed.
  base::Result<void> Connect() override {
    if (::access("/run/systemd/system", F_OK) != 0)
      return base::MakeError("systemd is not running on this machine");
    if (::access(unit_dir_.c_str(), W_OK) != 0)
      return base::MakeError(unit_dir_.string() + ": " + Errno(errno));
    return {};
  }

  // A path that cannot be examined counts as absent, since the error is dropped.
  bool Exists(const std::string& name) override {
    std::error_code ec;
    return std::filesystem::exists(UnitPath(name), ec);
  }

  base::Result<void> Create(const ServiceEntry& entry) override {
    if (auto r = ReplaceFile(UnitPath(entry.name), SystemdUnit(entry), 0644); !r) return r;
    (void)Systemctl({"daemon-reload"});
    // If enabling fails, the unit file is taken away again, so that Exists turns false and the
    // install can be repeated.
    if (auto r = Systemctl({"enable", Unit(entry.name)}); !r) {
      ::unlink(UnitPath(entry.name).c_str());
      (void)Systemctl({"daemon-reload"});
      return r;
    }
    return {};
  }

  base::Result<void> Start(const std::string& name) override { return Systemctl({"start", Unit(name)}); }
  base::Result<void> Stop(const std::string& name) override {
    // Returns once the stop is queued; waiting could take as long as the unit's 30 s stop
    // time-out.
    return Systemctl({"stop", "--no-block", Unit(name)});
  }

  // Disabling comes first because systemctl reads the unit's [Install] section to find the links
  // to remove. Only the unlink decides the result; the clean-up after it runs either way.
  base::Result<void> Delete(const std::string& name) override {
    (void)Systemctl({"disable", Unit(name)});
    base::Result<void> result;
    if (::unlink(UnitPath(name).c_str()) != 0) {
      result = base::MakeError("remove " + UnitPath(name).string() + ": " + Errno(errno));
    }
    (void)Systemctl({"daemon-reload"});
    (void)Systemctl({"reset-failed", Unit(name)});
    return result;
  }

  // The text is passed as an argument, not as the format, so a percent sign in it is logged
  // literally. The log is closed before returning because openlog may keep the pointer to name.
  void ReportError(const std::string& name, const std::string& text) override {
    ::openlog(name.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", text.c_str());
    ::closelog();
  }

 private:
  static std::string Unit(const std::string& name) { return name + ".service"; }
  std::filesystem::path UnitPath(const std::string& name) const { return unit_dir_ / Unit(name); }
  static base::Result<void> Systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), "/bin/systemctl");
    return RunProgram(std::move(args));
  }

  std::filesystem::path unit_dir_;
};

}  // namespace

std::unique_ptr<ServiceManager> NewSystemdManager(std::filesystem::path unit_dir) {
  return std::make_unique<SystemdManager>(std::move(unit_dir));
}

std::unique_ptr<ServiceManager> NewServiceManager() { return NewSystemdManager("/etc/systemd/system"); }

// Quotes one argument for ExecStart: 50% $x becomes "50%% $$x", which systemd turns back into the
// original. Undoubled, it would expand both signs itself.
std::string SystemdQuote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (const std::string_view escape = base::BackslashEscape(static_cast<unsigned char>(c));
        !escape.empty()) {
      out += escape;
      continue;
    }
    switch (c) {
      case '%':
        out += "%%";
        break;  // unit specifiers
      case '$':
        out += "$$";
        break;  // environment substitution
      default:
        // 0x1B, for example, gives the digits 1 and b, hence \x1b. The cast matters where char is
        // signed: bytes from 0x80 up would be negative and be escaped, whereas here UTF-8 text
        // passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static const char kHex[] = "0123456789abcdef";
          auto u = static_cast<unsigned char>(c);
          out += "\\x";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string SystemdUnit(const ServiceEntry& entry) {
  std::string exec;
  for (const auto& a : entry.command) {
    if (!exec.empty()) exec.push_back(' ');
    exec += SystemdQuote(a);
  }
  std::string description = entry.display_name;
  std::ostringstream u;
  // Wants= pulls network-online.target into the start and After= makes the agent wait for it;
  // neither does both.
  u << "# " << entry.description << "\n"
    << "[Unit]\n"
    << "Description=" << description << "\n"
    << "After=network-online.target\n"
    << "Wants=network-online.target\n"
    // Restarts are never given up: the failure actions repeat their last delay for ever.
    << "StartLimitIntervalSec=0\n"
    << "\n"
    << "[Service]\n"
    << "Type=simple\n"
    << "ExecStart=" << exec
    << "\n"
    // Restarts after 5 s, 30 s and then 60 s are wanted, but systemd 252 has one fixed delay
    // (RestartSteps arrives with 254), so every restart takes the first delay.
    << "Restart=on-failure\n"
    << "RestartSec=5\n"
    // The agent allows itself 20 s to stop; systemd waits a little longer before it kills.
    << "TimeoutStopSec=30\n"
    << "SyslogIdentifier=" << entry.name << "\n"
    << "\n"
    << "[Install]\n"
    << "WantedBy=multi-user.target\n";
  return u.str();
}

// The configuration is checked first, so a refusal leaves the system untouched. If only the final
// Start fails, the unit stays installed and enabled, and another install then reports that it
// already exists.
base::Result<void> InstallService(
    ServiceManager& manager, const std::string& name, const std::filesystem::path& exe,
    const std::filesystem::path& config_path,
    const std::function<base::Result<void>(const std::filesystem::path&)>& check) {
  if (auto r = check(config_path); !r) {
    return base::MakeError(std::string(kInstallRefusal) + "\n" + r.error().message);
  }
  if (auto r = manager.Connect(); !r) {
    return base::MakeError("connect to service manager (run as Administrator): " + r.error().message);
  }
  if (manager.Exists(name)) return base::MakeError("service " + name + " already exists");
  // Paths are written as given. A system service starts in the root directory by default, so a
  // relative configuration path would not be looked up where the installer ran.
  ServiceEntry entry{
      name, kServiceDisplayName, kServiceDescription, {exe.string(), "-config", config_path.string()}};
  if (auto r = manager.Create(entry); !r) return r;
  return manager.Start(name);
}

// The result of Stop is dropped, so a service that is not running or refuses to stop can still be
// removed.
base::Result<void> UninstallService(ServiceManager& manager, const std::string& name) {
  if (auto r = manager.Connect(); !r) {
    return base::MakeError("connect to service manager (run as Administrator): " + r.error().message);
  }
  if (!manager.Exists(name)) return base::MakeError("service " + name + " is not installed");
  (void)manager.Stop(name);
  return manager.Delete(name);
}

}  // namespace kesto::service
