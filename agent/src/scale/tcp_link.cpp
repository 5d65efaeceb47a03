/*
 * Dials the indicator over TCP and wraps the connected socket as a stream. Open splits the
 * address, resolves the host and tries each resulting endpoint in turn, while a timer and a
 * cancellation callback can abort whichever step is waiting. These three share one Dial object,
 * whose flags tell Open afterwards why a step was aborted. Only a connected socket is moved out
 * into the stream.
 */
#include "scale/tcp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace kesto::scale {

namespace {

using boost::system::error_code;
using net::ip::tcp;
constexpr auto kAwait = net::as_tuple(net::use_awaitable);
// Covers the whole dial, name lookup and all endpoints together, not each attempt.
constexpr auto kDialTimeout = std::chrono::seconds(5);

class TcpStream : public Stream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}
  ~TcpStream() override { Close(); }

  net::awaitable<ReadResult> ReadSome(std::span<char> buf) override {
    auto [ec, n] = co_await socket_.async_read_some(net::buffer(buf.data(), buf.size()), kAwait);
    co_return ReadResult{n, ec};
  }

  net::awaitable<error_code> Write(std::string_view bytes) override {
    auto [ec, n] = co_await net::async_write(socket_, net::buffer(bytes.data(), bytes.size()), kAwait);
    (void)n;
    co_return ec;
  }

  void Close() override {
    // A closed socket is left alone, so the destructor may follow an explicit Close.
    if (!socket_.is_open()) return;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
};

// What one dial shares with its time-out and its cancellation, which may fire after the dial returned.
struct Dial {
  explicit Dial(const net::any_io_executor& ex) : resolver(ex), socket(ex), timer(ex) {}
  // Ends whichever operation is pending with an error, so the waiting Open resumes. It is harmless
  // after a successful dial: the socket has been moved out and this one is no longer open.
  void Abort() {
    error_code ignored;
    resolver.cancel();
    socket.close(ignored);
    timer.cancel();
  }
  tcp::resolver resolver;
  tcp::socket socket;
  net::steady_timer timer;
  bool timed_out = false;
  bool cancelled = false;
};

// A silent peer is given up after about 10 + 3 * 5 = 25 s. Results are ignored, so a refused
// option does not fail the connection.
void KeepAlive(tcp::socket& socket) {
  int fd = socket.native_handle();
  int on = 1, idle = 10, interval = 5, count = 3;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

class TcpTransport : public Transport {
 public:
  explicit TcpTransport(std::string address) : address_(std::move(address)) {}

  std::string Describe() const override { return "tcp:" + address_; }

  net::awaitable<base::Result<std::unique_ptr<Stream>>> Open(base::ContextPtr ctx) override {
    std::string host, port;
    if (!SplitHostPort(address_, &host, &port)) co_return Fail("missing port in address");
    auto ex = co_await net::this_coro::executor;
    // Shared ownership, because the timer and cancel handlers may still run after Open has
    // returned.
    auto dial = std::make_shared<Dial>(ex);
    dial->timer.expires_after(kDialTimeout);
    dial->timer.async_wait([dial](error_code ec) {
      if (ec) return;
      dial->timed_out = true;
      dial->Abort();
    });
    base::CancelCallback on_cancel(ctx, [dial, ex] {
      // Cancellation may come from another thread; posting keeps the flags and the socket on the
      // executor that Open uses.
      net::post(ex, [dial] {
        dial->cancelled = true;
        dial->Abort();
      });
    });
    auto [rec, results] = co_await dial->resolver.async_resolve(host, port, kAwait);
    error_code ec = rec;
    if (!ec) {
      // Stays in place if the resolver returns an empty list, so that case is not taken for
      // success.
      ec = net::error::host_not_found;
      for (const auto& entry : results) {
        // An abort during one connect would otherwise just lead on to the next endpoint, as
        // async_connect reopens a closed socket.
        if (dial->timed_out || dial->cancelled) break;
        error_code ignored;
        // A failed attempt leaves the socket open for its address family; closing it lets
        // async_connect open it afresh, for instance for IPv4 after IPv6.
        dial->socket.close(ignored);
        auto [cec] = co_await dial->socket.async_connect(entry.endpoint(), kAwait);
        ec = cec;
        if (!ec) break;
      }
    }
    dial->timer.cancel();
    // The flags come before ec: an aborted step reports only a generic error, and a connect that
    // succeeded just before the abort has had its socket closed.
    if (dial->cancelled) co_return Fail("operation was canceled");
    if (dial->timed_out) co_return Fail("i/o timeout");
    if (ec) co_return Fail(ec.message());
    KeepAlive(dial->socket);
    co_return std::unique_ptr<Stream>(std::make_unique<TcpStream>(std::move(dial->socket)));
  }

 private:
  base::Error Fail(const std::string& why) const {
    return base::MakeError("dial tcp " + address_ + ": " + why);
  }

  std::string address_;
};

}  // namespace

// For "[a::b]:70" the bracket closes at index 5 and the colon is at 6, giving host "a::b" and port
// "70". The port is only checked for being non-empty, and the outputs may be written even when the
// result is false.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  std::size_t colon;
  if (!address.empty() && address[0] == '[') {
    std::size_t close = address.find(']');
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    *host = address.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    *host = address.substr(0, colon);
    // Without brackets "a::b:70" is ambiguous, since its last group could be a port or part of the
    // host, so it is refused.
    if (host->find(':') != std::string::npos) return false;
  }
  *port = address.substr(colon + 1);
  return !port->empty();
}

std::unique_ptr<Transport> NewTCPTransport(std::string address) {
  return std::make_unique<TcpTransport>(std::move(address));
}

}  // namespace kesto::scale
