// The agent's HTTP/1.1 server on Beast, shared by the local interface and the camera push receiver.
// A connection reads one request head at a time; the body stays on the wire until the handler asks for
// it, so a handler can route, check the method and authorise before reading a byte of the body. A body
// that the handler left unread closes the connection after the reply. Every phase has its deadline, and
// the stop is graceful: idle connections close at once, requests in flight finish within the grace.
// Open connections are capped per listener and per peer; at the cap the connection idle the longest
// makes room, so a flood of idle connections cannot lock the regular clients out. A failure inside
// one connection (a malformed message, an exception) ends that connection only.
// Thread: every member runs on the server's executor; each connection runs on a strand of its own
// over the io_context behind that executor, so a slow handler holds up its own connection only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"

namespace kesto::base::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Per-phase time limits of a connection.
struct ServerLimits {
  std::chrono::milliseconds header_timeout{5000};    // from the first byte of a request to its whole head
  std::chrono::milliseconds request_timeout{10000};  // from the first byte of a request to its whole body
  std::chrono::milliseconds write_timeout{10000};    // writing one reply
  std::chrono::milliseconds idle_timeout{60000};  // waiting for the next request on a kept-alive connection
  std::uint32_t header_limit = 64 * 1024;    // bytes of one request head, and of a chunked body's trailer
  std::size_t max_connections = 256;         // open connections of the listener
  std::size_t max_connections_per_peer = 0;  // open connections from one address; 0: no cap of its own
};

// How a body read ended.
enum class BodyStatus { kOk, kTooLarge, kFailed };

class Connection;

// One request whose head has been read. Valid only during the handler call that receives it.
class Request {
 public:
  bhttp::verb method() const;
  std::string_view method_text() const;
  // The request target as sent, its path (before "?") and its query (after "?", without it).
  std::string_view target() const;
  std::string_view path() const;
  std::string_view query() const;
  const bhttp::fields& headers() const;
  // First value of a header, or empty; and whether the header is present at all.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const net::ip::tcp::endpoint& remote() const { return remote_; }

  // Reads the whole body into out, at most limit bytes; more gives kTooLarge (out then holds the first
  // limit bytes). Answers "100 Continue" first when the client waits for it.
  net::awaitable<BodyStatus> ReadBody(std::size_t limit, std::string* out);
  // Reads the next piece of the body into buf; 0 at the end of the body or on failure (see status).
  net::awaitable<std::size_t> ReadSome(std::span<char> buf, BodyStatus* status);
  // Whether the whole body has been read (always true for a request without a body).
  bool body_done() const;

 private:
  friend class Connection;
  Request(Connection* conn, net::ip::tcp::endpoint remote) : conn_(conn), remote_(std::move(remote)) {}
  Connection* conn_;
  net::ip::tcp::endpoint remote_;
  bool continue_sent_ = false;
};

// A reply. The server adds Content-Length, the HTTP version and the connection's keep-alive state.
struct Response {
  bhttp::status status = bhttp::status::ok;
  bhttp::fields headers;
  std::string body;
  bool close = false;  // close the connection after this reply

  // A plain-text reply: the message and a line feed, "text/plain; charset=utf-8", nosniff.
  static Response PlainText(bhttp::status status, std::string_view message);
  // A JSON reply of already written JSON text, "application/json", no caching.
  static Response Json(bhttp::status status, std::string json_text);
};

using Handler = std::function<net::awaitable<Response>(Request&)>;

class Server {
 public:
  // `executor` runs the accept loop and the stop; it is an io_context's executor or a strand over one.
  // `log` (none: nothing is logged) takes what ends a connection with an exception; it must outlive the
  // server's connections.
  Server(net::any_io_executor executor, Handler handler, ServerLimits limits = {},
         const Logger* log = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error carries the system's message.
  Result<void> Listen(const net::ip::tcp::endpoint& endpoint);
  net::ip::tcp::endpoint local_endpoint() const;
  // Accepts and serves connections until Shutdown; returns an error only when accepting fails.
  net::awaitable<Result<void>> Serve();
  // Stops accepting, closes idle connections at once, lets requests in flight finish and closes what is
  // still open once the grace has passed. Returns when every connection is gone.
  net::awaitable<void> Shutdown(std::chrono::milliseconds grace);
  // Number of open connections (for tests and diagnostics).
  std::size_t connection_count() const;
  // Connections refused or closed to make room because of the caps, since the start (for tests).
  std::size_t evicted_count() const;

  // Shared with the connections, so that it outlives the last of them.
  struct State;

 private:
  net::any_io_executor executor_;
  net::any_io_executor inner_;  // the executor under executor_'s strands; each connection gets a strand on it
  std::shared_ptr<State> state_;
  net::ip::tcp::acceptor acceptor_;
};

}  // namespace kesto::base::http
