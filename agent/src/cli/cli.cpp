/*
 * Parses the command line, picks one way to run and turns its outcome into an exit code. Main
 * tries the simulators first, then asks the service manager whether this process is a service, and
 * then handles the remaining commands. Console and service runs both end in RunAgent, which works
 * until its context is cancelled or the agent ends. SignalHook supplies the cancellation;
 * RunService puts a second context in between so that it can limit how long a stop may take.
 */
#include "cli/cli.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/flags.h"
#include "cli/texts.h"
#include "config/config.h"

namespace kesto::cli {

namespace {

// The longest a service stop waits for RunAgent to return before the process exits without it.
constexpr auto kServiceStopWait = std::chrono::seconds(20);

// Loops because write may accept part of the text. A failure drops the rest, so a closed console
// costs output but does not stop the caller. RunAgent also gets this function as its console
// writer.
void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Interrupt, termination and hang-up cancel a context while the hook is in place; a second one while
// stopping is caught as well, so it cannot kill the process.
class SignalHook {
 public:
  explicit SignalHook(base::ContextPtr ctx) : ctx_(std::move(ctx)), signals_(io_, SIGINT, SIGTERM, SIGHUP) {
    // The wait must be pending before the thread starts: io_.run() returns at once when it has no
    // work, and signals would then go unheard.
    Arm();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SignalHook() {
    // Stopping and joining here ensures that no handler still uses the members when they are
    // destroyed.
    io_.stop();
    thread_.join();
  }
  SignalHook(const SignalHook&) = delete;
  SignalHook& operator=(const SignalHook&) = delete;

 private:
  void Arm() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      ctx_->Cancel();
      // One async_wait delivers one signal, so it is started again each time.
      Arm();
    });
  }

  base::ContextPtr ctx_;
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::thread thread_;
};

// The service control loop: runs the agent on a task of its own until it ends or a stop arrives.
int RunService(service::ServiceManager& manager, const std::string& name,
               const std::filesystem::path& config_path, bool debug, const Program& program) {
  // A signal cancels `stop`, which merely wakes this function; it then cancels `run_ctx` itself
  // and starts the time limit.
  auto stop = base::Context::Background();
  auto run_ctx = base::Context::WithCancel(base::Context::Background());
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Result<void>> result;
  };
  // Shared ownership keeps the lock and the result alive for the callback and the runner,
  // whichever finishes last.
  auto shared = std::make_shared<Shared>();
  base::CancelCallback wake(stop, [shared] {
    // Taking the lock keeps the wake-up from falling between the waiter's test of its condition
    // and its sleep, where it would be lost.
    std::lock_guard lock(shared->mu);
    shared->cv.notify_all();
  });
  SignalHook hook(stop);
  // `program` can be captured by reference because this function either joins the thread or ends
  // the process.
  std::thread runner([shared, run_ctx, config_path, debug, &program] {
    auto r = RunAgent(run_ctx, config_path, debug, nullptr, program);
    std::lock_guard lock(shared->mu);
    shared->result = r;
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return stop->Done() || shared->result.has_value(); });
  // No result here means that a stop ended the wait. If the agent has also finished by then, its
  // result decides instead.
  if (!shared->result) {
    run_ctx->Cancel();
    bool ended = shared->cv.wait_for(lock, kServiceStopWait, [&] { return shared->result.has_value(); });
    lock.unlock();
    if (!ended) {
      // The agent hangs in its stop: report stopped anyway, without waiting for its task.
      runner.detach();
      // _Exit flushes nothing and runs no destructors, so stdio is flushed by hand, and nothing is
      // torn down under the thread that is still running.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    runner.join();
    // After a requested stop the exit code is 0, even if RunAgent returned an error.
    return 0;
  }
  base::Result<void> result = *shared->result;
  lock.unlock();
  runner.join();
  if (!result) {
    // The agent ended by itself with an error, so the service manager is told and the exit code is
    // 1.
    manager.ReportError(name, result.error().message);
    return 1;
  }
  return 0;
}

// Passed to InstallService as its configuration check; the loaded values are dropped and just the
// error matters.
base::Result<void> CheckConfig(const std::filesystem::path& path) {
  auto cfg = config::Load(path);
  if (!cfg) return cfg.error();
  return {};
}

}  // namespace

base::Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::MakeError("executable path: " + ec.message());
  return p;
}

base::Result<void> RunAgent(const base::ContextPtr& ctx, const std::filesystem::path& config_path, bool debug,
                            logs::ConsoleWriter console, const Program& program) {
  // Before anything else: a configuration that does not load must not keep copies of its token around.
  const std::vector<std::filesystem::path> leftovers = config::RemoveSaveLeftovers(config_path);
  auto cfg = config::Load(config_path);
  if (!cfg) return cfg.error();
  auto data_dir = cfg->ResolvedDataDir();
  auto log = logs::NewLogger(data_dir, debug, std::move(console));
  if (!log) return log.error();
  const base::Logger& logger = *log->logger;
  logger.Info("ridedur agent starting",
              {{"version", kAgentVersion}, {"config", config_path.string()}, {"data", data_dir.string()}});
  for (const auto& file : leftovers)
    logger.Info("removed a file left by an interrupted save", {{"file", file.string()}});
  auto result = supervisor::Run(ctx, *cfg, config_path, kAgentVersion, logger, program.components);
  std::optional<base::Error> err;
  if (!result) err = result.error();
  // Written for clean and failed runs alike, with err=<nil> when clean. The file closes after this
  // line because the logger writes to it.
  logger.Info("ridedur agent stopped", {{"err", err}});
  (void)log->file->Close();
  return result;
}

int Main(const std::vector<std::string>& args, const Program& program) {
  // A console that went away must not kill the agent when it logs.
  ::signal(SIGPIPE, SIG_IGN);
  // The configuration is looked for beside the executable, or in the working directory when the
  // executable's path cannot be read.
  std::filesystem::path default_config = "config.json";
  auto exe = ExecutablePath();
  if (exe) default_config = exe->parent_path() / "config.json";

  base::FlagSet flags(args.empty() ? "kesto-baskool-agent" : args[0], std::cerr);
  std::string* config_path = flags.String("config", default_config.string(), "path to config.json");
  bool* debug = flags.Bool("debug", false, "verbose logging");
  auto parsed = flags.Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  // Asking for help exits with 0, wrong flags with 2.
  if (!parsed) return flags.help_requested() ? 0 : 2;
  const std::vector<std::string>& rest = flags.args();
  std::string command = rest.empty() ? "" : rest[0];

  // Simulators run before a service manager is created. A simulator named like a built-in command
  // would take its place.
  if (auto sim = program.simulators.find(command); !command.empty() && sim != program.simulators.end()) {
    auto ctx = base::Context::Background();
    base::Result<void> r;
    {
      // The inner scope removes the hook before the result is reported.
      SignalHook hook(ctx);
      r = sim->second(ctx, std::vector<std::string>(rest.begin() + 1, rest.end()));
    }
    if (!r) {
      WriteStderr("error: " + r.error().message + "\n");
      return 1;
    }
    return 0;
  }

  auto manager = program.new_service_manager ? program.new_service_manager() : service::NewServiceManager();
  // When the manager says this is a service, the command word is ignored.
  if (manager->IsService()) return RunService(*manager, service::kServiceName, *config_path, *debug, program);

  if (command.empty() || command == "run") {
    auto ctx = base::Context::Background();
    base::Result<void> r;
    {
      SignalHook hook(ctx);
      r = RunAgent(ctx, *config_path, *debug, WriteStderr, program);
    }
    if (!r) {
      WriteStderr("error: " + r.error().message + "\n");
      return 1;
    }
    return 0;
  }
  if (command == "install") {
    base::Result<void> r;
    std::error_code ec;
    // The service need not start in this working directory, so the path is made absolute:
    // "./config.json" given in /opt/x becomes /opt/x/config.json.
    auto absolute = std::filesystem::absolute(*config_path, ec).lexically_normal();
    if (ec) {
      r = base::MakeError(ec.message());
    } else if (!exe) {
      // A failed executable path is tolerated until here, as installing is the one command that
      // cannot do without it.
      r = exe.error();
    } else {
      r = service::InstallService(*manager, service::kServiceName, *exe, absolute, CheckConfig);
    }
    if (!r) {
      WriteStderr("install: " + r.error().message + "\n");
      return 1;
    }
    std::cout << "service installed: " << service::kServiceName << "\n";
    return 0;
  }
  if (command == "uninstall") {
    auto r = service::UninstallService(*manager, service::kServiceName);
    if (!r) {
      WriteStderr("uninstall: " + r.error().message + "\n");
      return 1;
    }
    std::cout << "service removed: " << service::kServiceName << "\n";
    return 0;
  }
  if (command == "version") {
    std::cout << kAgentVersion << "\n";
    return 0;
  }
  WriteStderr("unknown command: " + command + "\n");
  return 2;
}

}  // namespace kesto::cli
