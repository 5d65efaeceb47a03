// The agent's main loop: builds the live record, the indicator reader, the plate reader and the local
// HTTP interface from a loaded configuration, runs them side by side on one shared stop, and takes
// them down together with a grace period of 5 s.
// Thread: Run blocks its caller; the components run on an io_context with threads of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "config/config.h"
#include "live/state.h"
#include "plate/reader.h"
#include "scale/reader.h"

namespace kesto::supervisor {

inline constexpr std::chrono::seconds kStopGrace{5};

// The local HTTP interface. Serve listens at the address and returns once ctx is cancelled and its
// graceful stop has ended, or earlier with an error (the address is taken).
class HttpInterface {
 public:
  virtual ~HttpInterface() = default;
  virtual boost::asio::awaitable<base::Result<void>> Serve(base::ContextPtr ctx, std::string listen) = 0;
};

// What the HTTP interface is built from.
struct ServerParts {
  live::State& state;
  scale::Reader* reader;  // none when the scale is disabled
  config::Config config;
  std::filesystem::path config_path;
  const base::Logger& log;
  std::string version;
  std::function<void()> stop;  // the shared stop; may be called from any thread, more than once
};

// Builders of the components, given by the program; an empty builder leaves its component out. A plate
// reader is given the run's clock, which outlives it.
struct Components {
  std::function<std::unique_ptr<plate::Reader>(const config::Plate&, const base::Logger&, base::Clock& clock,
                                               std::chrono::milliseconds request_timeout)>
      new_poller;
  std::function<std::unique_ptr<plate::Reader>(const config::Plate&, const base::Logger&, base::Clock& clock,
                                               const std::filesystem::path& sample_dir)>
      new_push_server;
  // Empty: the program's own interface (NewHttpInterface).
  std::function<std::unique_ptr<HttpInterface>(ServerParts)> new_server;
  // Called once the reader exists, before anything runs; for tests.
  std::function<void(scale::Reader&)> on_reader;
  // The waits of the reader between attempts; empty for 1 s to 30 s.
  std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> reader_backoff;
};

// One run. Returns no error after an orderly stop (ctx cancelled, or the remote stop), or the error
// that ended it: the reader could not be built, or the HTTP interface failed.
base::Result<void> Run(const base::ContextPtr& ctx, const config::Config& cfg,
                       const std::filesystem::path& cfg_path, const std::string& version,
                       const base::Logger& log, const Components& components = {});

}  // namespace kesto::supervisor
