// The push receiver: an HTTP server of its own on which plate cameras deliver sightings. For each
// request it routes, checks the method, authorises the sender (allowed source address or the shared
// token, compared as SHA-256 digests), applies the rate limits and only then reads the payload, in
// whatever form the camera sends it, to extract, clean and hand on one sighting.
// Thread: Run runs on one executor; requests run in parallel on their connections' strands.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/http_server.h"
#include "base/logger.h"
#include "config/address.h"
#include "config/config.h"
#include "plate/bucket.h"
#include "plate/reader.h"
#include "plate/sample.h"
#include "plate/sighting.h"

namespace kesto::plate {

// Size limits of the payload.
inline constexpr std::size_t kPlateBodyLimit = 1 << 20;          // plate route and keep-alive
inline constexpr std::size_t kTollgateBodyLimit = 8 << 20;       // tollgate route and every multipart body
inline constexpr std::size_t kMultipartTextAllowance = 1 << 20;  // part headers, JSON parts, text fields
inline constexpr std::size_t kXmlPartLimit = 256 << 10;
inline constexpr int kMaxParts = 64;

// The routes a camera may call.
enum class RouteKind { kPlate, kTollgate, kKeepAlive };
struct Route {
  RouteKind kind;
  std::string path_token;  // from "/t/<token>/..." or "/plate/<token>"
};
// Matches a decoded path (query excluded); none when no route takes it.
std::optional<Route> ParseRoute(std::string_view path);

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
  struct Payload;

  boost::asio::awaitable<base::Result<void>> RunOn(boost::asio::any_io_executor executor,
                                                   base::ContextPtr ctx);
  boost::asio::awaitable<base::http::Response> Serve(base::http::Request& req);
  bool Authorized(const base::http::Request& req, const Route& route) const;
  bool IpAllowed(const base::http::Request& req) const;
  boost::asio::awaitable<int> Handle(base::http::Request& req, const Route& route, Sample* sample);
  boost::asio::awaitable<int> ReadPayload(base::http::Request& req, const Route& route, Sample* sample,
                                          Payload* payload);
  boost::asio::awaitable<int> ReadMultipart(base::http::Request& req, std::string boundary, Sample* sample,
                                            Payload* payload);
  void Report(std::string_view health) const;

  const base::Logger& log_;
  const config::Plate cfg_;
  base::Clock& clock_;
  std::array<unsigned char, 32> tok_sum_{};
  std::string vendor_;
  std::vector<config::AddressPrefix> allowed_;
  std::optional<LetterReplacer> letters_;
  mutable Bucket rl_{20, 20};
  mutable Bucket fail_rl_{5, 10};
  Sampler samples_;
  base::http::ServerLimits limits_;

  mutable std::shared_mutex mu_;
  Sink sink_;
  HealthSink health_;
  std::string addr_;
};

}  // namespace kesto::plate
