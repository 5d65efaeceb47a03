/*
 * Fills a cli::Program with functions and builds no reader or simulator itself; those come into
 * being when the command line calls the stored entries. The reader factories are plain functions,
 * and the simulators are found by the subcommand name that serves as their key.
 */
#include "main/program.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/http_client.h"
#include "plate/poller.h"
#include "plate/push_server.h"
#include "sim/commands.h"

namespace kesto::main {

namespace {

// A poller whose every exchange has `request_timeout`.
std::unique_ptr<plate::Reader> NewPoller(const config::Plate& cfg, const base::Logger& log,
                                         base::Clock& clock, std::chrono::milliseconds request_timeout) {
  // The options go into a client made for this poller alone, so one poller's timeout does not
  // affect another's.
  base::http::ClientOptions options;
  options.timeout = request_timeout;
  options.body_limit = plate::kPollBodyLimit;
  options.discard_limit = plate::kPollBodyLimit;
  return std::make_unique<plate::Poller>(std::make_shared<base::http::Client>(options), log, cfg, &clock);
}

// A push receiver writing its request samples under `sample_dir`.
std::unique_ptr<plate::Reader> NewPushReceiver(const config::Plate& cfg, const base::Logger& log,
                                               base::Clock& clock, const std::filesystem::path& sample_dir) {
  auto server = std::make_unique<plate::PushServer>(log, cfg, clock);
  server->SetSampleDir(sample_dir);
  return server;
}

}  // namespace

cli::Program AgentProgram() {
  cli::Program program;
  program.components.new_poller = NewPoller;
  program.components.new_push_server = NewPushReceiver;
  // The lambda captures nothing, so the returned Program holds no reference to this function's
  // locals; context and arguments arrive with each call.
  program.simulators["sim-scale"] = [](const base::ContextPtr& ctx, const std::vector<std::string>& a) {
    return sim::Scale(ctx, a);
  };
  program.simulators["sim-plate"] = [](const base::ContextPtr& ctx, const std::vector<std::string>& a) {
    return sim::Plate(ctx, a);
  };
  return program;
}

}  // namespace kesto::main
