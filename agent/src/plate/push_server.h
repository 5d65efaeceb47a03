// The push receiver: an HTTP server of its own on which plate cameras deliver sightings. For each
// request it routes, checks the method, authorises the sender (allowed source address or the shared
// token, compared as SHA-256 digests), applies the rate limits and only then reads the payload, in
// whatever form the camera sends it, to extract, clean and hand on one sighting. The routes, the gate
// and the payload have headers of their own: push_route.h, push_gate.h, push_payload.h and
// push_multipart.h.
// Thread: Run runs on one executor; requests run in parallel on their connections' strands.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/http_server.h"
#include "base/logger.h"
#include "config/config.h"
#include "plate/push_gate.h"
#include "plate/push_payload.h"
#include "plate/push_route.h"
#include "plate/reader.h"
#include "plate/sample.h"
#include "plate/sighting.h"

namespace kesto::plate {

class PushServer : public Reader {
 public:
  // Copies the configuration. Allowed-source entries that do not parse are left out with a warning.
  // `log` and `clock` must outlive the receiver.
  PushServer(const base::Logger& log, const config::Plate& plate, base::Clock& clock);

  // The folder of request samples; sampling stays off until it is set.
  void SetSampleDir(std::filesystem::path dir);
  void SetSink(Sink sink);
  void SetHealthSink(HealthSink health) override;

  // Listens on the configured address and serves until `ctx` is cancelled; then stops gracefully
  // within 3 s. A listen failure or a failure while serving is reported to the health sink and
  // returned.
  boost::asio::awaitable<base::Result<void>> Run(base::ContextPtr ctx, Sink sink) override;

  // The bound address ("127.0.0.1:7791"); empty before Run has bound the listener.
  std::string Addr() const;

  // Time-outs of the receiver's connections; tests may shorten them before Run.
  base::http::ServerLimits& limits() { return limits_; }

 private:
  boost::asio::awaitable<base::Result<void>> RunOn(boost::asio::any_io_executor executor,
                                                   base::ContextPtr ctx);
  boost::asio::awaitable<base::http::Response> Serve(base::http::Request& req);
  // Reads the payload, extracts and cleans the sighting and hands it on; a sighting without a digit
  // is accepted and dropped.
  boost::asio::awaitable<PushResult<void>> Handle(base::http::Request& req, const Route& route,
                                                  Sample* sample);
  void Report(std::string_view health) const;

  const base::Logger& log_;
  const config::Plate cfg_;
  base::Clock& clock_;
  PushGate gate_;
  std::string vendor_;
  std::optional<LetterReplacer> letters_;
  Sampler samples_;
  base::http::ServerLimits limits_;

  mutable std::shared_mutex mu_;
  Sink sink_;
  HealthSink health_;
  std::string addr_;
};

}  // namespace kesto::plate
