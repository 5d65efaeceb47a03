#include "base/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kesto::base::http {

namespace {
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
using Clock = std::chrono::steady_clock;
}  // namespace

struct Server::State {
  Handler handler;
  ServerLimits limits;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns;

  void Remove(Connection* conn) {
    std::lock_guard lock(mu);
    conns.erase(conn);
  }
  std::vector<std::shared_ptr<Connection>> Snapshot() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Connection>> out;
    out.reserve(conns.size());
    for (auto& [ptr, conn] : conns) out.push_back(conn);
    return out;
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return conns.size();
  }
};

// One client connection: reads request heads, calls the handler, writes replies.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server::State> state, net::ip::tcp::socket socket)
      : state_(std::move(state)),
        strand_(net::make_strand(socket.get_executor())),
        stream_(std::move(socket)) {
    beast::error_code ec;
    remote_ = stream_.socket().remote_endpoint(ec);
  }

  // The connection's strand: its coroutine and every call from outside run there.
  net::any_io_executor executor() { return strand_; }

  net::awaitable<void> Run() {
    auto self = shared_from_this();
    const ServerLimits& limits = state_->limits;
    bool first = true;
    for (;;) {
      idle_ = true;
      if (state_->stopping) break;
      if (buffer_.size() == 0) {
        // The first request gets the head limit from the accept; a kept-alive one the idle limit.
        stream_.expires_after(first ? limits.header_timeout : limits.idle_timeout);
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kTuple);
        if (ec) break;
        buffer_.commit(n);
      }
      idle_ = false;
      const auto start = Clock::now();
      request_deadline_ = start + limits.request_timeout;
      stream_.expires_at(std::min(start + limits.header_timeout, request_deadline_));
      parser_.emplace();
      parser_->header_limit(limits.header_limit);
      parser_->body_limit(boost::none);  // each handler sets its own limit
      auto [hec, hn] = co_await bhttp::async_read_header(stream_, buffer_, *parser_, kTuple);
      if (hec) {
        if (hec == bhttp::error::header_limit) {
          co_await WriteRefusal(bhttp::status::request_header_fields_too_large);
        } else if (hec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
          co_await WriteRefusal(bhttp::status::bad_request);
        }
        break;
      }
      stream_.expires_never();

      Request request(this, remote_);
      Response response;
      try {
        response = co_await state_->handler(request);
      } catch (const std::exception&) {
        response = Response::PlainText(bhttp::status::internal_server_error, "internal error");
        response.close = true;
      }
      const bool keep =
          parser_->get().keep_alive() && !response.close && !state_->stopping && parser_->is_done();
      const bool head = parser_->get().method() == bhttp::verb::head;

      bhttp::response_header<> header(std::move(response.headers));
      header.result(response.status);
      header.version(11);
      bhttp::response<bhttp::string_body> reply(std::move(header), std::move(response.body));
      reply.keep_alive(keep);
      reply.prepare_payload();
      stream_.expires_after(limits.write_timeout);
      beast::error_code wec;
      if (head) {
        bhttp::response_serializer<bhttp::string_body> serializer(reply);
        std::tie(wec, std::ignore) = co_await bhttp::async_write_header(stream_, serializer, kTuple);
      } else {
        std::tie(wec, std::ignore) = co_await bhttp::async_write(stream_, reply, kTuple);
      }
      if (wec || !keep) break;
      first = false;
    }
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
    state_->Remove(this);
  }

  // Runs on the connection's strand: closes the connection when it waits for a request.
  void CloseIfIdle() {
    if (idle_) Close();
  }
  void Close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  friend class Request;

  net::awaitable<void> WriteRefusal(bhttp::status status) {
    Response r = Response::PlainText(status, bhttp::obsolete_reason(status));
    bhttp::response_header<> header(std::move(r.headers));
    header.result(status);
    header.version(11);
    bhttp::response<bhttp::string_body> reply(std::move(header), std::move(r.body));
    reply.keep_alive(false);
    reply.prepare_payload();
    stream_.expires_after(state_->limits.write_timeout);
    co_await bhttp::async_write(stream_, reply, kTuple);
  }

  std::shared_ptr<Server::State> state_;
  net::any_io_executor strand_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  Clock::time_point request_deadline_;
  net::ip::tcp::endpoint remote_;
  bool idle_ = true;
};

// Request

bhttp::verb Request::method() const { return conn_->parser_->get().method(); }
std::string_view Request::method_text() const { return conn_->parser_->get().method_string(); }
std::string_view Request::target() const { return conn_->parser_->get().target(); }

std::string_view Request::path() const {
  std::string_view t = target();
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target();
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

const bhttp::fields& Request::headers() const { return conn_->parser_->get().base(); }

std::string_view Request::Header(std::string_view name) const {
  const auto& fields = headers();
  auto it = fields.find(name);
  return it == fields.end() ? std::string_view{} : std::string_view(it->value());
}

bool Request::HasHeader(std::string_view name) const { return headers().find(name) != headers().end(); }

bool Request::body_done() const { return conn_->parser_->is_done(); }

net::awaitable<std::size_t> Request::ReadSome(std::span<char> buf, BodyStatus* status) {
  *status = BodyStatus::kOk;
  auto& parser = *conn_->parser_;
  if (parser.is_done() || buf.empty()) co_return 0;
  if (!continue_sent_) {
    continue_sent_ = true;
    auto expect = Header("Expect");
    if (parser.get().version() >= 11 && beast::iequals(expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      conn_->stream_.expires_at(conn_->request_deadline_);
      auto [ec, n] = co_await net::async_write(conn_->stream_, net::buffer(kContinue), kTuple);
      if (ec) {
        *status = BodyStatus::kFailed;
        co_return 0;
      }
    }
  }
  for (;;) {
    parser.get().body().data = buf.data();
    parser.get().body().size = buf.size();
    conn_->stream_.expires_at(conn_->request_deadline_);
    auto [ec, n] = co_await bhttp::async_read(conn_->stream_, conn_->buffer_, parser, kTuple);
    if (ec == bhttp::error::need_buffer) ec = {};
    const std::size_t got = buf.size() - parser.get().body().size;
    conn_->stream_.expires_never();
    if (ec) {
      *status = BodyStatus::kFailed;
      co_return got;
    }
    if (got > 0 || parser.is_done()) co_return got;
  }
}

net::awaitable<BodyStatus> Request::ReadBody(std::size_t limit, std::string* out) {
  out->clear();
  std::vector<char> chunk(64 * 1024);
  while (!body_done()) {
    // Never read more than one byte past the limit.
    const std::size_t want = std::min(chunk.size(), limit - std::min(limit, out->size()) + 1);
    BodyStatus status;
    const std::size_t n = co_await ReadSome(std::span<char>(chunk.data(), want), &status);
    out->append(chunk.data(), n);
    if (out->size() > limit) {
      out->resize(limit);
      co_return BodyStatus::kTooLarge;
    }
    if (status != BodyStatus::kOk) co_return status;
  }
  co_return BodyStatus::kOk;
}

// Response

Response Response::PlainText(bhttp::status status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.body.assign(message);
  r.body.push_back('\n');
  return r;
}

Response Response::Json(bhttp::status status, std::string json_text) {
  Response r;
  r.status = status;
  r.headers.set(bhttp::field::content_type, "application/json");
  r.headers.set(bhttp::field::cache_control, "no-store");
  r.body = std::move(json_text);
  return r;
}

// Server

Server::Server(net::any_io_executor executor, Handler handler, ServerLimits limits)
    : executor_(executor), state_(std::make_shared<State>()), acceptor_(executor) {
  state_->handler = std::move(handler);
  state_->limits = limits;
}

Server::~Server() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  state_->stopping = true;
  for (auto& conn : state_->Snapshot()) net::post(conn->executor(), [conn] { conn->Close(); });
}

Result<void> Server::Listen(const net::ip::tcp::endpoint& endpoint) {
  beast::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    return MakeError("listen tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
                     ": " + ec.message());
  }
  return {};
}

net::ip::tcp::endpoint Server::local_endpoint() const {
  beast::error_code ec;
  return acceptor_.local_endpoint(ec);
}

std::size_t Server::connection_count() const { return state_->Count(); }

net::awaitable<Result<void>> Server::Serve() {
  net::steady_timer pause(executor_);
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    if (state_->stopping) co_return Result<void>{};
    if (ec) {
      // Running out of descriptors passes; wait a moment instead of spinning on the error.
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::connection_aborted) {
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(kTuple);
        continue;
      }
      co_return MakeError("accept: " + ec.message());
    }
    auto conn = std::make_shared<Connection>(state_, std::move(socket));
    {
      std::lock_guard lock(state_->mu);
      state_->conns.emplace(conn.get(), conn);
    }
    net::co_spawn(conn->executor(), conn->Run(), net::detached);
  }
}

net::awaitable<void> Server::Shutdown(std::chrono::milliseconds grace) {
  state_->stopping = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  for (auto& conn : state_->Snapshot()) net::post(conn->executor(), [conn] { conn->CloseIfIdle(); });

  net::steady_timer timer(executor_);
  const auto poll = std::chrono::milliseconds(5);
  const auto deadline = Clock::now() + grace;
  while (state_->Count() > 0 && Clock::now() < deadline) {
    timer.expires_after(poll);
    co_await timer.async_wait(kTuple);
  }
  if (state_->Count() == 0) co_return;
  for (auto& conn : state_->Snapshot()) net::post(conn->executor(), [conn] { conn->Close(); });
  // A closed socket ends its connection's pending read or write at once; a handler that waits on
  // something else ends when it returns.
  const auto hard = Clock::now() + std::chrono::seconds(1);
  while (state_->Count() > 0 && Clock::now() < hard) {
    timer.expires_after(poll);
    co_await timer.async_wait(kTuple);
  }
}

}  // namespace kesto::base::http
