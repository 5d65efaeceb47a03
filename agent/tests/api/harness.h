// Helpers of the HTTP interface's tests: a Beast client that sends exactly the request a test writes
// (its own Host and Origin headers, any method), and bounded waits.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kesto::api::testing {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;

struct Reply {
  unsigned status = 0;  // 0 when the exchange failed
  bhttp::fields headers;
  std::string body;
  std::string error;

  std::string Header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
  bool HasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }
};

struct Exchange {
  std::string method = "GET";
  std::string target = "/live";
  std::string host = "127.0.0.1";  // empty: no Host header at all
  std::string origin;              // empty: no Origin header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request on a connection of its own, with a 10 s limit on the whole exchange.
inline Reply Send(unsigned short port, const Exchange& ex) {
  net::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  Reply reply;
  stream.expires_after(std::chrono::seconds(10));
  stream.async_connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                       [&](boost::beast::error_code ec) {
                         if (ec) {
                           reply.error = "connect: " + ec.message();
                           return;
                         }
                       });
  ioc.run();
  if (!reply.error.empty()) return reply;
  ioc.restart();

  bhttp::request<bhttp::string_body> req;
  req.version(11);
  req.method_string(ex.method);
  req.target(ex.target);
  if (!ex.host.empty()) req.set(bhttp::field::host, ex.host);
  if (!ex.origin.empty()) req.set(bhttp::field::origin, ex.origin);
  for (const auto& [k, v] : ex.headers) req.insert(k, v);
  req.body() = ex.body;
  if (!ex.body.empty() || ex.method == "POST") req.prepare_payload();

  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(16 * 1024 * 1024);
  if (ex.method == "HEAD") parser.skip(true);
  stream.expires_after(std::chrono::seconds(10));
  bhttp::async_write(stream, req, [&](boost::beast::error_code ec, std::size_t) {
    // A server may answer and close before the whole body is written (a body over its limit).
    if (ec) reply.error = "write: " + ec.message();
    bhttp::async_read(stream, buffer, parser, [&](boost::beast::error_code rec, std::size_t) {
      if (rec) {
        reply.error = "read: " + rec.message();
        return;
      }
      reply.error.clear();
      auto res = parser.release();
      reply.status = res.result_int();
      reply.body = res.body();
      reply.headers = std::move(static_cast<bhttp::fields&>(res));
    });
  });
  ioc.run();
  return reply;
}

// An indicator on loopback TCP: the reader connects to it, the test pushes frames.
class Indicator {
 public:
  explicit Indicator(net::io_context& ioc)
      : ioc_(ioc), acceptor_(ioc, {net::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.async_accept([this](boost::system::error_code ec, net::ip::tcp::socket s) {
      if (!ec) socket_.emplace(std::move(s));
    });
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  bool connected() const {
    std::promise<bool> p;
    net::post(ioc_, [&] { p.set_value(socket_.has_value()); });
    return p.get_future().get();
  }
  void Send(std::string bytes) {
    std::promise<void> done;
    net::post(ioc_, [&] {
      boost::system::error_code ec;
      net::write(*socket_, net::buffer(bytes), ec);
      done.set_value();
    });
    done.get_future().get();
  }
  void Close() {
    std::promise<void> done;
    net::post(ioc_, [&] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      if (socket_) socket_->close(ec);
      done.set_value();
    });
    done.get_future().get();
  }

 private:
  net::io_context& ioc_;
  net::ip::tcp::acceptor acceptor_;
  std::optional<net::ip::tcp::socket> socket_;
};

// Polls `done` every 10 ms for at most `limit`; true once it held.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace kesto::api::testing
