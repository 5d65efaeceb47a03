// The agent's local HTTP interface: the live record, the last raw frames, the serial ports, the masked
// configuration and the presets for the desktop pages; a frame profile tried and replaced at run time;
// and the remote stop of an agent that the desktop program started. Every request passes the host and
// origin guard first.
// Thread: handlers run concurrently on the connections' strands. `mu_` guards the configuration and the
// stop function and is never held across a co_await; lock order: mu_, the reader's lock, the live
// record's lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_server.h"
#include "base/logger.h"
#include "config/config.h"
#include "live/state.h"
#include "scale/reader.h"

namespace kesto::api {

// The version reported as agentVersion until SetVersion is called.
inline constexpr std::string_view kDefaultVersion = "0.1.0";
// How long a stop lets requests in flight finish before it closes their connections.
inline constexpr std::chrono::milliseconds kShutdownGrace{5000};
// Names of the agents that the desktop program starts begin with this; only they stop remotely.
inline constexpr std::string_view kAppDevicePrefix = "kesto-baskool-app";

class Server {
 public:
  // `reader` is null when the scale is disabled. The configuration is copied; "/profile" saves the
  // changed copy to `cfgPath`. `state`, `reader`, `log` and `clock` must outlive the server.
  Server(live::State& state, scale::Reader* reader, config::Config cfg, std::string cfgPath,
         const base::Logger& log, base::Clock& clock);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void SetVersion(std::string version);
  // The function that stops the whole agent (the cancel of the run's shared context); "/shutdown"
  // answers 503 while none is installed.
  void SetShutdown(std::function<void()> stop);
  // The connection limits; the defaults are the interface's own (5 s head, 10 s request and write,
  // 60 s idle). For tests.
  void SetLimits(base::http::ServerLimits limits);

  // The request handler: the eight routes behind their method guards, all behind the guard.
  base::http::Handler Handler();

  // Listens at `listen` ("host:port" on a loopback address, "localhost" meaning 127.0.0.1) and serves
  // until `ctx` is cancelled, then stops gracefully within kShutdownGrace and returns no error. A
  // failure to listen or to accept is returned at once.
  boost::asio::awaitable<base::Result<void>> Serve(base::ContextPtr ctx, std::string listen);
  // The address being listened on once Serve has bound it (port 0 before). For tests.
  boost::asio::ip::tcp::endpoint local_endpoint() const;

 private:
  using Request = base::http::Request;
  using Response = base::http::Response;

  // Serve's body, on the strand that runs the accept loop and the stop.
  boost::asio::awaitable<base::Result<void>> ServeOn(boost::asio::any_io_executor strand,
                                                     base::ContextPtr ctx, std::string listen);
  boost::asio::awaitable<Response> cors(Request& req);
  boost::asio::awaitable<Response> Route(Request& req);

  Response handleLive();
  Response handleSniff();
  Response handlePorts();
  Response handleConfig();
  Response handlePresets();
  boost::asio::awaitable<Response> handleTestParse(Request& req);
  boost::asio::awaitable<Response> handleProfile(Request& req);
  // `executor` runs the stop function after this handler has returned.
  Response handleShutdown(const boost::asio::any_io_executor& executor);

  // Reads the body (at most 64 KiB) and decodes one JSON value into `target` with `decode`; on failure
  // `refusal` holds the reply (413 or 400) and the result is false.
  boost::asio::awaitable<bool> decodeBody(
      Request& req, const std::function<base::Result<void>(const boost::json::value&)>& decode,
      Response* refusal);

  live::State& state_;
  scale::Reader* const reader_;
  const std::string cfgPath_;
  std::string version_{kDefaultVersion};
  const base::Logger& log_;
  base::Clock& clock_;
  base::http::ServerLimits limits_;

  mutable std::mutex mu_;
  std::function<void()> stop_;
  config::Config cfg_;
  boost::asio::ip::tcp::endpoint local_;
};

// A JSON reply of `value`: "application/json", no caching, the text and one line feed.
base::http::Response writeJSON(boost::beast::http::status status, const boost::json::value& value);
// A refusal {"err": text, "ok": false} with `status`.
base::http::Response writeErr(boost::beast::http::status status, std::string_view text);

}  // namespace kesto::api
