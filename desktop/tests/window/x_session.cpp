/*
 * Starts child processes with fork and exec, waits for them by polling against steady-clock
 * deadlines, and reads their results back through pipes or a log file. An XServer has to be up
 * first, because its display string is handed to Program and is set for the X queries that go
 * through RunCommand. A Home has to outlive the Program using it, since the log that Output reads
 * lies in that folder. Argument and environment arrays are built before fork, so the child has
 * little to do before exec.
 */
#include "window/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

extern "C" char** environ;

// The pointers refer into `items`, so the vector must stay alive and unchanged until exec. The
// closing nullptr is the end mark the exec calls require.
std::vector<char*> Raw(std::vector<std::string>& items) {
  std::vector<char*> raw;
  for (auto& item : items) raw.push_back(item.data());
  raw.push_back(nullptr);
  return raw;
}

// Waits for a child at most `timeout`; SIGKILL after that. Returns the wait status or none.
std::optional<int> Reap(pid_t pid, milliseconds timeout) {
  // With a zero timeout the loop body never runs, so even a child that has already ended yields
  // none.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // An error, such as a child already reaped, gives the same none as a timeout.
    if (done < 0) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return std::nullopt;
}

void Stop(pid_t& pid) {
  // kill treats 0 and negative ids as process groups or as every process, so an id that was never
  // set must not get past here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Reap only waits and sends no signal itself, so the escalation from SIGTERM to SIGKILL happens
  // here.
  if (!Reap(pid, milliseconds(3000))) {
    kill(pid, SIGKILL);
    Reap(pid, milliseconds(3000));
  }
  pid = -1;
}

// Going through a map leaves one entry per key, with `env` winning over inherited values. Without
// `inherit` the child sees nothing but `env`.
std::vector<std::string> Environment(const std::map<std::string, std::string>& env, bool inherit) {
  std::map<std::string, std::string> all;
  if (inherit) {
    for (char** e = environ; *e; ++e) {
      std::string item = *e;
      // Splits at the first '=' only, so A=b=c becomes key A with value b=c.
      const auto eq = item.find('=');
      if (eq != std::string::npos) all[item.substr(0, eq)] = item.substr(eq + 1);
    }
  }
  for (const auto& [key, value] : env) all[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : all) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

std::string RunCommand(const std::vector<std::string>& argv, int* code, milliseconds timeout,
                       const std::map<std::string, std::string>& env) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the command; the copy dup2 puts on
  // descriptor 1 does not carry the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = Environment(env, true);
  auto raw_args = Raw(args);
  auto raw_env = Raw(envs);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execvpe(raw_args[0], raw_args.data(), raw_env.data());
    _exit(127);
  }
  // The parent must drop its write end, or read would never report end of file after the command
  // exits.
  close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    // Recomputed on every round, so a command that keeps printing cannot stretch the total time.
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  auto status = Reap(pid, milliseconds(2000));
  if (!status) {
    kill(pid, SIGKILL);
    status = Reap(pid, milliseconds(2000));
  }
  // A command that was killed or could not be reaped gives -1; one that could not be executed
  // gives 127 from the child's _exit.
  if (code) *code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return text;
}

XServer::XServer() {
  int fds[2];
  // Plain pipe without close-on-exec, because Xvfb must inherit the write end whose number is
  // passed as -displayfd.
  if (pipe(fds) != 0) return;
  xvfb_ = fork();
  if (xvfb_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
           "-noreset", nullptr);
    _exit(127);
  }
  close(fds[1]);
  // Xvfb picks a free display itself and writes its number when it is ready.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(15000);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    // Reads one byte at a time up to the newline, so "99\n" gives display ":99". If Xvfb exits
    // early, read returns 0 and the number stays empty.
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;

  wm_ = fork();
  if (wm_ == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("DISPLAY", display_.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", nullptr);
    _exit(127);
  }
  // Ready when the window manager has announced itself on the root window.
  for (int i = 0; i < 100; ++i) {
    if (X({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

XServer::~XServer() {
  // The window manager is a client of the X server, so it goes first.
  Stop(wm_);
  Stop(xvfb_);
}

std::string XServer::X(const std::vector<std::string>& argv, int* code) const {
  return RunCommand(argv, code, milliseconds(10000), {{"DISPLAY", display_}});
}

Home::Home() {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/velmora-home-XXXXXX";
  path_ = mkdtemp(name);
  for (const char* sub : {"data", "cache", "config", "run"}) fs::create_directories(path_ / sub);
  chmod((path_ / "run").c_str(), 0700);
}

Home::~Home() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Program::Program(const fs::path& exe, const Home& home, const std::string& display,
                 const std::map<std::string, std::string>& extra) {
  static int counter = 0;
  // The counter gives each program its own log, even when several share one home.
  log_ = home.path() / ("program-" + std::to_string(counter++) + ".log");
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CACHE_HOME", (home.path() / "cache").string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"XDG_RUNTIME_DIR", home.runtime().string()},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"},
      // WebKit's web process joins the accessibility bus whatever the two above say.
      {"WEBKIT_A11Y_BUS_ADDRESS", ""},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  if (!display.empty()) env["DISPLAY"] = display;
  // Applied last, so `extra` can replace any default above, DISPLAY included.
  for (const auto& [key, value] : extra) env[key] = value;
  std::vector<std::string> envs = Environment(env, false);
  std::vector<std::string> args = {exe.string()};
  auto raw_args = Raw(args);
  auto raw_env = Raw(envs);
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both streams share one open file and its offset, so their output lands in the order written
    // instead of overwriting each other.
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(home.path().c_str()) != 0) _exit(126);
    // The folder has already changed to the home, so a relative `exe` would be resolved from
    // there; execve does no PATH search.
    execve(raw_args[0], raw_args.data(), raw_env.data());
    _exit(127);
  }
}

Program::~Program() {
  // A stored status means the child was already reaped and its id may belong to another process by
  // now.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    Reap(pid_, milliseconds(5000));
  }
}

std::optional<int> Program::Wait(milliseconds timeout) {
  if (!status_) {
    auto status = Reap(pid_, timeout);
    // Kept because a child can be reaped only once; later calls return the stored value. An exit
    // with 3 gives 3, a death by SIGKILL (9) gives 137.
    if (status) status_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  return status_;
}

std::string Program::Output() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Program::WaitForOutput(const std::string& text, milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Rereads the whole log each round, so text written before the call counts too.
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

void Program::Signal(int sig) const { kill(pid_, sig); }

std::string FindWindow(const XServer& x, pid_t pid, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // One query may itself run for the 10 seconds X allows, so the call can end later than
    // `timeout`.
    std::string found = x.X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::istringstream lines(found);
    std::string id;
    // Only the first id is used when several visible windows match.
    if (std::getline(lines, id) && !id.empty()) return id;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return {};
}

std::map<std::string, std::string> ProbeResults(const std::string& output) {
  std::map<std::string, std::string> results;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The marker may stand anywhere in the line: "log: PROBE size 10 20" gives size → "10 20". A
    // name with nothing after it maps to an empty string.
    const auto at = line.find("PROBE ");
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + 6);
    const auto space = rest.find(' ');
    results[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
  }
  return results;
}

fs::path TestPagesProgram() { return KESTO_DESKTOP_TESTPAGES_BIN; }
fs::path MainProgram() { return KESTO_DESKTOP_MAIN_BIN; }

}  // namespace velmora::testing
