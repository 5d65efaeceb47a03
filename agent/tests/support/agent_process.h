// Runs the real agent program for a test: arguments, extra environment, working folder and the program
// (the shipped one unless given); standard output and error kept in files; waits are bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace kesto::testing {

// The constructor starts the program at once. The child is reaped once, inside Wait, which Running
// and the destructor also go through; exited_ and code_ keep the result, because a second waitpid
// for a reaped child would fail.
class AgentProcess {
 public:
  AgentProcess(const std::filesystem::path& dir, std::vector<std::string> args,
               std::vector<std::string> env = {}, const std::filesystem::path& cwd = {},
               const std::string& program = KESTO_AGENT_BIN)
      : out_(dir / ("out-" + std::to_string(++count_))), err_(dir / ("err-" + std::to_string(count_))) {
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    // These pointers lead into argv_s and env_s, so neither may change between here and the spawn.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so relative output paths are still opened
    // from the caller's folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  ~AgentProcess() {
    // Once the child is reaped its pid may belong to another process, so it is signalled only
    // before that.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }

  // The exit code, or -1 when it did not end within the limit (or died of a signal).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    // waitpid has no timeout, hence the polling. A limit of zero skips the loop and reports only
    // an end already recorded.
    while (!exited_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // An exit with 3 gives 3; a death by SIGKILL gives -1, as a timeout does, and Running
        // tells those two apart.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exited_ ? code_ : -1;
  }
  // Whether the program has not ended yet.
  bool Running() {
    Wait(std::chrono::milliseconds(1));
    return !exited_;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  static inline int count_ = 0;
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check counts a condition that came true during the final sleep, and makes a zero
  // limit still test once.
  return cond();
}

}  // namespace kesto::testing
