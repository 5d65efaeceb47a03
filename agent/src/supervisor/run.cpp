#include "supervisor/run.h"

#include "supervisor/http_interface.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context_wait.h"
#include "scale/serial_port.h"
#include "scale/tcp_link.h"

namespace kesto::supervisor {

namespace net = boost::asio;

namespace {

constexpr auto kPollTimeout = std::chrono::seconds(3);

// Counts the started tasks; Wait gives up at a deadline.
class WaitGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

scale::ReaderSettings ReaderSettingsOf(const config::Scale& s) {
  scale::ReaderSettings r;
  r.mode = s.mode;
  r.demand_command_hex = s.demandCommandHex;
  r.demand_interval_ms = s.demandIntervalMs;
  r.profile = s.profile;
  return r;
}

}  // namespace

base::Result<void> Run(const base::ContextPtr& ctx, const config::Config& cfg,
                       const std::filesystem::path& cfg_path, const std::string& version,
                       const base::Logger& log, const Components& components) {
  log.Info("agent run", {{"version", version}, {"listen", cfg.listen}});
  auto run_ctx = base::Context::WithCancel(ctx);
  base::SystemClock clock;
  live::State state(cfg.deviceName, cfg.scale.name, std::chrono::milliseconds(cfg.scale.staleAfterMs), clock);

  std::unique_ptr<scale::Reader> reader;
  if (cfg.scale.enabled) {
    std::unique_ptr<scale::Transport> transport;
    if (cfg.scale.transport == "tcp") {
      transport = scale::NewTCPTransport(cfg.scale.tcpAddr);
    } else {
      transport = scale::NewSerialTransport(
          {cfg.scale.port, cfg.scale.baud, cfg.scale.dataBits, cfg.scale.parity, cfg.scale.stopBits});
    }
    auto built = scale::Reader::New(std::move(transport), state, log, ReaderSettingsOf(cfg.scale), clock);
    if (!built) {
      run_ctx->Cancel();
      return built.error();
    }
    reader = std::move(*built);
    if (components.reader_backoff)
      reader->SetBackoff(components.reader_backoff->first, components.reader_backoff->second);
    if (components.on_reader) components.on_reader(*reader);
  } else {
    log.Info("scale disabled");
  }

  std::unique_ptr<plate::Reader> plate;
  if (cfg.plate.mode == "poll" && components.new_poller) {
    plate = components.new_poller(cfg.plate, log, clock, kPollTimeout);
  } else if (cfg.plate.mode == "push" && components.new_push_server) {
    plate = components.new_push_server(cfg.plate, log, clock, cfg.ResolvedDataDir() / "plate-samples");
  } else if (cfg.plate.mode == "poll" || cfg.plate.mode == "push") {
    log.Warn("plate intake is not part of this build", {{"mode", cfg.plate.mode}});
  }

  // The program's own interface unless a builder replaces it.
  ServerParts parts{state, reader.get(), cfg, cfg_path, log, version, [run_ctx] { run_ctx->Cancel(); }};
  std::unique_ptr<HttpInterface> server =
      components.new_server ? components.new_server(std::move(parts)) : NewHttpInterface(std::move(parts));

  WaitGroup group;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<void>> server_result;
  // Declared after everything the tasks use, so that tasks abandoned after the grace are destroyed first.
  // One thread runs it: every handler, the reader and the plate intake only copy values or wait
  // asynchronously (a "/profile" save holds the configuration lock that "/live" needs on any number of
  // threads), and a second thread cost a hand-over between threads for every frame and request.
  net::io_context io(1);

  if (reader) {
    group.Add();
    net::co_spawn(net::make_strand(io), reader->Run(run_ctx), [&group](std::exception_ptr) { group.Done(); });
  }
  if (plate) {
    plate->SetHealthSink([&state](const std::string& text) { state.SetPlateHealth(text); });
    const std::chrono::seconds dedup = cfg.plate.DedupWindow();
    plate::Sink sink = [&state, dedup](const plate::Event& e) {
      (void)state.PutPlate(e.raw, e.confidence, e.camera, e.at, dedup);
    };
    group.Add();
    net::co_spawn(
        net::make_strand(io),
        [&plate, &log, run_ctx, sink]() -> net::awaitable<void> {
          auto r = co_await plate->Run(run_ctx, sink);
          if (!r) log.Error("plate reader stopped", {{"err", r.error().message}});
        },
        [&group](std::exception_ptr) { group.Done(); });
  }
  auto notify = [&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  };
  if (server) {
    group.Add();
    net::co_spawn(
        net::make_strand(io),
        [&server, run_ctx, listen = cfg.listen]() -> net::awaitable<base::Result<void>> {
          co_return co_await server->Serve(run_ctx, listen);
        },
        [&](std::exception_ptr e, base::Result<void> r) {
          {
            std::lock_guard lock(mu);
            server_result = e ? base::Result<void>(base::MakeError("HTTP interface failed")) : r;
            cv.notify_all();
          }
          group.Done();
        });
  }
  base::CancelCallback on_stop(run_ctx, notify);

  std::thread runner([&io] { io.run(); });

  base::Result<void> result;
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return run_ctx->Done() || server_result.has_value(); });
  }
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  bool in_time = true;
  {
    std::unique_lock lock(mu);
    if (server_result) {
      result = *server_result;
    } else if (server) {
      // The server answers once its own graceful stop has ended; the grace bounds that wait too.
      in_time = cv.wait_until(lock, deadline, [&] { return server_result.has_value(); });
      if (server_result) result = *server_result;
    }
  }
  run_ctx->Cancel();
  if (!in_time || !group.WaitUntil(deadline)) log.Warn("components did not stop within grace period");
  run_ctx->Cancel();
  io.stop();
  runner.join();
  return result;
}

}  // namespace kesto::supervisor
