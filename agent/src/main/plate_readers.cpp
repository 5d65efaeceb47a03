/*
 * Builds the two kinds of plate reader and returns them through their common interface, so the
 * caller does not depend on the concrete types. Each poller gets an HTTP client of its own, set up
 * with the caller's timeout.
 */
#include "main/plate_readers.h"

#include "base/http_client.h"
#include "plate/poller.h"
#include "plate/push_server.h"

namespace kesto::agentmain {

std::unique_ptr<plate::Reader> NewPollerReader(const config::Plate& cfg, const base::Logger& log,
                                               base::Clock& clock,
                                               std::chrono::milliseconds request_timeout) {
  base::http::ClientOptions options;
  options.timeout = request_timeout;
  options.body_limit = plate::kPollBodyLimit;
  // Reading and discarding share one limit, the poller's own body limit.
  options.discard_limit = plate::kPollBodyLimit;
  return std::make_unique<plate::Poller>(std::make_shared<base::http::Client>(options), log, cfg, &clock);
}

std::unique_ptr<plate::Reader> NewPushReader(const config::Plate& cfg, const base::Logger& log,
                                             base::Clock& clock, const std::filesystem::path& sample_dir) {
  auto server = std::make_unique<plate::PushServer>(log, cfg, clock);
  // Set before the server is handed out, so the caller receives it with its folder in place.
  server->SetSampleDir(sample_dir);
  return server;
}

}  // namespace kesto::agentmain
