/*
 * Carries out one HTTP/1.1 request per connection, plain or over TLS, and returns the whole reply
 * or an error that names the failed step. Do parses the URL, then resolves, connects, handshakes
 * if needed, writes and reads. A timer and the caller's context can each end the exchange: they
 * set a flag and call Abort, which wakes the pending step, and the flags are checked after each
 * step. The coroutine and these handlers share the Exchange without a lock, so they must run on
 * one strand or thread.
 */
#include "base/http_client.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include <optional>
#include <vector>

namespace kesto::base::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

std::string Base64(std::string_view in) {
  // The size is an upper bound of four characters for each started group of three bytes, then cut
  // to what was written: "a:b" gives "YTpi".
  std::string out(beast::detail::base64::encoded_size(in.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), in.data(), in.size()));
  return out;
}

// What one exchange owns; shared with the watchdog and the cancel callback, which may outlive it.
struct Exchange {
  explicit Exchange(net::any_io_executor ex) : executor(ex), resolver(ex), timer(ex), plain(ex) {}

  void Abort() {
    // Ends whichever step is pending: a lookup by its own cancel, the others by closing the socket
    // under them. With TLS the connection lives in the layer below secure, so both sockets are
    // covered.
    resolver.cancel();
    beast::error_code ignored;
    if (secure) secure->next_layer().socket().close(ignored);
    plain.socket().close(ignored);
  }

  net::any_io_executor executor;
  tcp::resolver resolver;
  net::steady_timer timer;
  beast::tcp_stream plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  // Both flags are set before Abort, so that the step it wakes can tell why it ended.
  bool timed_out = false;
  bool cancelled = false;
};

}  // namespace

Result<ClientTarget> ParseClientUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return MakeError("invalid URL: " + parsed.error().message());
  const auto& u = *parsed;
  ClientTarget t;
  if (u.scheme_id() == boost::urls::scheme::https) {
    t.tls = true;
  } else if (u.scheme_id() != boost::urls::scheme::http) {
    return MakeError("unsupported protocol scheme \"" + std::string(u.scheme()) + "\"");
  }
  // The plain host text of an IPv6 address keeps its brackets, which the resolver does not take,
  // so [::1] becomes ::1; the Host header below keeps them.
  if (u.host_type() == boost::urls::host_type::ipv6) {
    t.host = u.host_ipv6_address().to_string();
  } else {
    t.host = u.host();
  }
  if (t.host.empty()) return MakeError("no host in request URL");
  // The reader ends a port at its first non-digit and passes the rest to the path, so
  // "host:80a/x" comes back as port 80 and path "a/x"; after a host a path must start with "/".
  if (!u.encoded_path().empty() && u.encoded_path().front() != '/')
    return MakeError("invalid port after host");
  // "host:/x" names no port, which means the scheme's own.
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.host_header = u.encoded_host_and_port();
  t.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  // These accessors undo percent escapes, so a user written as a%40b is sent as a@b inside the
  // encoded credentials.
  if (u.has_userinfo()) t.basic_auth = std::string(u.user()) + ":" + std::string(u.password());
  return t;
}

Client::Client(ClientOptions options)
    : options_(options), tls_(std::make_unique<ssl::context>(ssl::context::tls_client)) {
  beast::error_code ec;
  tls_->set_default_verify_paths(ec);
  // With this, a handshake fails when the server's certificate does not lead to a known authority.
  tls_->set_verify_mode(ssl::verify_peer);
}

Client::~Client() = default;

Result<void> Client::AddTrustedCa(std::string_view pem) {
  beast::error_code ec;
  // Adds to the store that the exchanges of this client share; the authorities loaded by the
  // constructor stay.
  tls_->add_certificate_authority(net::buffer(pem.data(), pem.size()), ec);
  if (ec) return MakeError("adding a certificate authority: " + ec.message());
  return {};
}

net::awaitable<Result<ClientResponse>> Client::Do(bhttp::verb method, std::string_view url,
                                                  bhttp::fields headers, std::string body,
                                                  ContextPtr cancel) {
  auto target = ParseClientUrl(url);
  if (!target) co_return target.error();

  auto ex = co_await net::this_coro::executor;
  auto x = std::make_shared<Exchange>(ex);
  // One deadline covers the whole exchange, from the lookup to the last byte of the reply, rather
  // than each step.
  x->timer.expires_after(options_.timeout);
  x->timer.async_wait([x](beast::error_code ec) {
    // The handler also runs, with an error, when the timer is cancelled; only a real expiry may
    // abort.
    if (!ec) {
      x->timed_out = true;
      x->Abort();
    }
  });
  std::optional<CancelCallback> on_cancel;
  if (cancel) {
    on_cancel.emplace(cancel, [x] {
      // The context may be cancelled on any thread, while the sockets belong to this executor, so
      // the abort is posted there.
      net::post(x->executor, [x] {
        x->cancelled = true;
        x->Abort();
      });
    });
  }
  const std::string where = target->host + ":" + target->port;
  // The cause of a failure: the deadline and the stop take precedence over the error they provoked.
  auto fail = [&](std::string step, const beast::error_code& ec) -> Error {
    // The waiting timer handler holds x, so without this cancel a failed exchange would keep its
    // sockets until the deadline.
    x->timer.cancel();
    if (x->cancelled) return MakeError("context canceled");
    if (x->timed_out)
      return MakeError(step + ": timeout after " + std::to_string(options_.timeout.count()) + " ms");
    return MakeError(step + ": " + ec.message());
  };
  if (x->cancelled) co_return fail("dial tcp " + where, net::error::operation_aborted);

  auto [rec, endpoints] = co_await x->resolver.async_resolve(target->host, target->port, kTuple);
  // The flags are tested beside the error because a step may succeed just before Abort runs. Going
  // on would then open a fresh socket in the connect, after the one Abort closed.
  if (rec || x->timed_out || x->cancelled) co_return fail("lookup " + target->host, rec);

  beast::tcp_stream* stream = &x->plain;
  if (target->tls) {
    x->secure.emplace(ex, *tls_);
    stream = &x->secure->next_layer();
  }
  auto [cec, endpoint] = co_await stream->async_connect(endpoints, kTuple);
  if (cec || x->timed_out || x->cancelled) co_return fail("dial tcp " + where, cec);

  if (target->tls) {
    beast::error_code ignored;
    // A valid chain alone would let a certificate for some other host pass; this ties it to the
    // host in the URL and has to be in place before the handshake.
    x->secure->set_verify_callback(ssl::host_name_verification(target->host), ignored);
    beast::error_code addr_ec;
    net::ip::make_address(target->host, addr_ec);
    // The server name extension carries names only, so it is sent just when the host does not
    // parse as an address.
    if (addr_ec) SSL_set_tlsext_host_name(x->secure->native_handle(), target->host.c_str());
    auto [hec] = co_await x->secure->async_handshake(ssl::stream_base::client, kTuple);
    if (hec || x->timed_out || x->cancelled) co_return fail("tls handshake with " + where, hec);
  }

  bhttp::request_header<> head(std::move(headers));
  head.method(method);
  head.target(target->target);
  head.version(11);
  // set replaces, so the caller's Host and Connection fields give way, as does Authorization when
  // the URL has credentials; a User-Agent from the caller is kept.
  head.set(bhttp::field::host, target->host_header);
  if (head.find(bhttp::field::user_agent) == head.end())
    head.set(bhttp::field::user_agent, "kesto-baskool-agent");
  if (!target->basic_auth.empty())
    head.set(bhttp::field::authorization, "Basic " + Base64(target->basic_auth));
  head.set(bhttp::field::connection, "close");
  bhttp::request<bhttp::string_body> request(std::move(head), std::move(body));
  // Derives Content-Length from the body, so it has to follow the construction with that body.
  request.prepare_payload();

  beast::error_code wec;
  if (target->tls) {
    std::tie(wec, std::ignore) = co_await bhttp::async_write(*x->secure, request, kTuple);
  } else {
    std::tie(wec, std::ignore) = co_await bhttp::async_write(x->plain, request, kTuple);
  }
  if (wec || x->timed_out || x->cancelled) co_return fail("write to " + where, wec);

  // The reply is read here, on the exchange's own coroutine, and parsed by a reader that does no I/O,
  // so nothing the camera or server sends can throw out of a completion handler; the reader stops at
  // its limits and the connection is closed after that.
  ReplyReader reader(ReplyLimits{options_.head_limit, options_.body_limit, options_.discard_limit});
  std::vector<char> chunk(16 * 1024);
  while (reader.state() == ReplyReader::State::kReading) {
    beast::error_code ec;
    std::size_t n = 0;
    if (target->tls) {
      std::tie(ec, n) = co_await x->secure->async_read_some(net::buffer(chunk), kTuple);
    } else {
      std::tie(ec, n) = co_await x->plain.async_read_some(net::buffer(chunk), kTuple);
    }
    if (x->timed_out || x->cancelled) co_return fail("read from " + where, ec);
    // Bytes that came together with an error still count, so they are handed over before the error
    // is looked at.
    if (n > 0) reader.Put(std::string_view(chunk.data(), n));
    // In HTTP the end of the connection may be what ends a reply without a stated length, so it
    // goes to the reader instead of failing here. Other errors fail the exchange only while the
    // reply is unfinished.
    if (ec == net::error::eof) {
      reader.PutEof();
    } else if (ec && reader.state() == ReplyReader::State::kReading) {
      co_return fail("read from " + where, ec);
    }
  }
  if (reader.state() == ReplyReader::State::kFailed) {
    x->timer.cancel();
    co_return MakeError("read from " + where + ": " + reader.failure());
  }
  ClientResponse response = reader.TakeResponse();
  // Lets the timer handler drop its hold on x now; the socket is closed next, since the request
  // announced "close" and no later call reuses it.
  x->timer.cancel();
  beast::error_code ignored;
  if (target->tls) {
    x->secure->next_layer().socket().close(ignored);
  } else {
    x->plain.socket().close(ignored);
  }
  co_return response;
}

}  // namespace kesto::base::http
