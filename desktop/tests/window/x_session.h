// Test harness for the real program under X: a private Xvfb on a free display with openbox, the program
// started with its own XDG folders and its output kept, and small X queries through xdotool and xprop.
// Every wait is bounded; everything started is ended on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

using std::chrono::milliseconds;

// Runs a command to its end (at most `timeout`) and returns its standard output; exit code in `code`.
std::string RunCommand(const std::vector<std::string>& argv, int* code = nullptr,
                       milliseconds timeout = milliseconds(10000),
                       const std::map<std::string, std::string>& env = {});

class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // Output of an X client (xdotool, xprop, xwininfo) on this display.
  std::string X(const std::vector<std::string>& argv, int* code = nullptr) const;

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string display_;
};

// A folder of its own per test: home, XDG folders, runtime folder (0700).
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path runtime() const { return path_ / "run"; }
  std::filesystem::path data() const { return path_ / "data"; }

 private:
  std::filesystem::path path_;
};

class Program {
 public:
  // Starts `exe` with the environment made of the home's folders, the display (none when empty) and `extra`.
  Program(const std::filesystem::path& exe, const Home& home, const std::string& display,
          const std::map<std::string, std::string>& extra = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the program has ended within `timeout`; none while it runs. A signal death is 128+sig.
  std::optional<int> Wait(milliseconds timeout);
  // Everything written to standard output and standard error so far.
  std::string Output() const;
  // Waits until the output holds `text`; false after `timeout`.
  bool WaitForOutput(const std::string& text, milliseconds timeout) const;
  void Signal(int sig) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

// The program's main window on the display, found by the program's process id; empty after `timeout`.
std::string FindWindow(const XServer& x, pid_t pid, milliseconds timeout = milliseconds(120000));

// Lines of the page console that start with "PROBE ": name → rest of the line (the last one wins).
std::map<std::string, std::string> ProbeResults(const std::string& output);

// The test build's programs.
std::filesystem::path TestPagesProgram();
std::filesystem::path MainProgram();

}  // namespace velmora::testing
