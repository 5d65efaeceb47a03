// Requests through the agent's HTTP server exactly as a client sends them: the input is written on one
// loopback connection, which is then half-closed, and the reply is read to its end. The handler reads
// the body the ways the agent's handlers do, chosen by the path: whole with a limit (/small: 16 bytes,
// anything else: 1 MiB), in small pieces (/some) or not at all (/none). Several requests on one
// connection are served in turn.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/http_server.h"
#include "loopback.h"

namespace {

namespace net = boost::asio;
using kesto::base::http::BodyStatus;
using kesto::base::http::Request;
using kesto::base::http::Response;

net::awaitable<Response> Handle(Request& req) {
  std::size_t seen = req.method_text().size() + req.target().size() + req.path().size() + req.query().size();
  for (const auto& field : req.headers()) seen += field.value().size();
  seen += req.Header("Content-Type").size() + (req.HasHeader("Expect") ? 1 : 0);
  (void)req.method();
  (void)req.remote();

  const std::string_view path = req.path();
  if (path.starts_with("/some")) {
    char piece[7];
    // A body never takes more pieces than its bytes; the bound only guards a reader that makes no headway.
    for (int i = 0; i < 1 << 20 && !req.body_done(); ++i) {
      BodyStatus status;
      const std::size_t n = co_await req.ReadSome(piece, &status);
      if (status != BodyStatus::kOk || n == 0) break;
    }
  } else if (!path.starts_with("/none")) {
    std::string body;
    const BodyStatus status = co_await req.ReadBody(path.starts_with("/small") ? 16 : 1 << 20, &body);
    if (status == BodyStatus::kTooLarge)
      co_return Response::PlainText(boost::beast::http::status::payload_too_large, "too large");
  }
  co_return Response::PlainText(boost::beast::http::status::ok, std::to_string(seen));
}

struct Harness {
  net::io_context io;
  std::unique_ptr<kesto::base::http::Server> server;
  net::ip::tcp::endpoint endpoint;
  kesto::fuzz::LoopbackClient client;

  Harness() {
    kesto::base::http::ServerLimits limits;
    limits.header_timeout = std::chrono::seconds(2);
    limits.request_timeout = std::chrono::seconds(2);
    limits.write_timeout = std::chrono::seconds(2);
    limits.idle_timeout = std::chrono::seconds(2);
    server = std::make_unique<kesto::base::http::Server>(io.get_executor(), Handle, limits);
    if (!server->Listen({net::ip::make_address_v4("127.0.0.1"), 0})) std::abort();
    endpoint = server->local_endpoint();
    net::co_spawn(io, server->Serve(), net::detached);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& h = kesto::fuzz::Lasting<Harness>();
  h.client.Exchange(h.io, h.endpoint, data, size, [&] { return h.server->connection_count() == 0; });
  return 0;
}
