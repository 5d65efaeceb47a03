#include "base/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace kesto::base::http {

namespace {
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
using Clock = std::chrono::steady_clock;
using Socket = net::ip::tcp::socket;

// Bytes asked of the socket per read; a connection that falls idle gives back a buffer grown larger.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kIdleBufferKeep = 16 * 1024;

template <class Strand>
bool Unwrap(net::any_io_executor& ex) {
  if (const auto* s = ex.target<Strand>()) {
    net::any_io_executor inner = s->get_inner_executor();
    ex = std::move(inner);
    return true;
  }
  return false;
}

// The executor under any strands, so that each connection gets a strand of its own instead of one
// nested in the listener's (which would serialise every connection of the listener).
net::any_io_executor Unstranded(net::any_io_executor ex) {
  using Plain = net::io_context::executor_type;
  using Tracked = net::io_context::basic_executor_type<std::allocator<void>, 4>;
  while (Unwrap<net::strand<net::any_io_executor>>(ex) || Unwrap<net::strand<Plain>>(ex) ||
         Unwrap<net::strand<Tracked>>(ex)) {
  }
  return ex;
}

// "HTTP/1.1 200 OK\r\n" with the fields, Content-Length and the connection's state.
void WriteHead(const Response& r, std::uint64_t content_length, bool keep, bool http10, std::string* out) {
  out->clear();
  const auto code = static_cast<unsigned>(r.status);
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), code).ptr;
  out->append("HTTP/1.1 ").append(digits.data(), end).push_back(' ');
  out->append(bhttp::obsolete_reason(r.status)).append("\r\n");
  for (const auto& field : r.headers)
    out->append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  // No body and no length for the statuses that cannot carry one.
  if (!(code < 200 || code == 204 || code == 304)) {
    std::array<char, 24> len{};
    const auto lend = std::to_chars(len.data(), len.data() + len.size(), content_length).ptr;
    out->append("Content-Length: ").append(len.data(), lend).append("\r\n");
  }
  if (!keep) {
    out->append("Connection: close\r\n");
  } else if (http10) {
    out->append("Connection: keep-alive\r\n");
  }
  out->append("\r\n");
}

}  // namespace

struct Server::State {
  Handler handler;
  ServerLimits limits;
  const Logger* log = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> evicted{0};
  std::mutex mu;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns;

  // Takes a new connection in within the caps, choosing who makes room; false when it must be refused
  // because every connection in its way is handling a request.
  bool Admit(const std::shared_ptr<Connection>& conn);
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

// One client connection: reads request heads, calls the handler, writes replies. Everything it does
// runs on its own strand; its watchdog closes the socket once the deadline of the current phase passes.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // What the connection does now; the caps close idle connections first, then those still reading a
  // head, and never one whose request is being handled.
  enum class Phase { kIdle, kHead, kBusy };

  Connection(std::shared_ptr<Server::State> state, Socket socket)
      : state_(std::move(state)), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    remote_ = socket_.remote_endpoint(ec);
    // Replies are tried at once and fall back to an asynchronous write only when the socket is full.
    socket_.non_blocking(true, ec);
    SetPhase(Phase::kIdle, Clock::now());
  }

  // The connection's strand: its coroutines and every call from outside run there.
  net::any_io_executor executor() { return socket_.get_executor(); }
  const net::ip::address peer() const { return remote_.address(); }
  Phase phase() const { return phase_.load(std::memory_order_relaxed); }
  Clock::rep phase_since() const { return since_.load(std::memory_order_relaxed); }
  // Marks the connection as chosen to make room; false when it was chosen already.
  bool MarkEvicted() { return !evicted_.exchange(true); }
  bool evicted() const { return evicted_.load(); }

  net::awaitable<void> Run() {
    auto self = shared_from_this();
    deadline_ = Clock::now() + state_->limits.header_timeout;
    net::co_spawn(executor(), Watch(), net::detached);
    // Nothing that goes wrong inside one connection may end the others: whatever escapes ends this
    // connection alone, and is logged.
    try {
      co_await Serve();
    } catch (const std::exception& e) {
      LogFailure(e.what());
    } catch (...) {
      LogFailure("unknown exception");
    }
    Finish();
  }

  // What ended the connection, for the server's log.
  void LogFailure(std::string_view what) const {
    if (state_->log == nullptr) return;
    state_->log->Error("connection ended by an exception",
                       {{"peer", remote_.address().to_string()}, {"err", what}});
  }

  // Runs on the connection's strand: closes the connection when it waits for a request.
  void CloseIfIdle() {
    if (phase() == Phase::kIdle) Close();
  }
  // Runs on the connection's strand: closes it to make room unless a request is being handled.
  void CloseToMakeRoom() {
    if (phase() != Phase::kBusy) {
      Close();
    } else {
      evicted_ = false;
    }
  }
  void Close() {
    closed_ = true;
    beast::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
  }

 private:
  friend class Request;

  void SetPhase(Phase p, Clock::time_point now) {
    phase_.store(p, std::memory_order_relaxed);
    since_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }

  // The watchdog sleeps until the armed deadline; a later deadline lets it sleep on, an earlier one
  // wakes it to re-arm. Setting a deadline costs no system call unless it comes earlier.
  void SetDeadline(Clock::time_point d) {
    deadline_ = d;
    if (d < armed_) timer_.cancel();
  }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  net::awaitable<void> Watch() {
    auto self = shared_from_this();
    while (!closed_) {
      armed_ = deadline_;
      timer_.expires_at(armed_);
      co_await timer_.async_wait(kTuple);
      if (closed_) break;
      if (deadline_ <= Clock::now()) Close();
    }
  }

  void Finish() {
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    socket_.close(ignored);
    timer_.cancel();
    state_->Remove(this);
  }

  // Feeds the buffered bytes to the parser. A parser that throws (a field over the size a header
  // field can hold) fails the message like any other malformed one.
  std::size_t Put(beast::error_code& ec) {
    try {
      return parser_->put(buffer_.data(), ec);
    } catch (const std::exception&) {
      ec = bhttp::error::bad_value;
      return 0;
    }
  }

  // Writes all of the buffers, within the write limit; false when the connection failed.
  net::awaitable<bool> WriteAll(std::array<net::const_buffer, 2> bufs) {
    const std::size_t total = bufs[0].size() + bufs[1].size();
    beast::error_code ec;
    std::size_t n = socket_.write_some(bufs, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      ec = {};
      n = 0;
    }
    if (ec) co_return false;
    if (n == total) co_return true;
    const std::size_t first = std::min(n, bufs[0].size());
    bufs[0] += first;
    bufs[1] += n - first;
    SetDeadline(Clock::now() + state_->limits.write_timeout);
    auto [wec, written] = co_await net::async_write(socket_, bufs, kTuple);
    ClearDeadline();
    co_return !wec;
  }

  net::awaitable<bool> WriteReply(Response& response, bool keep, bool head_only, bool http10) {
    WriteHead(response, response.body.size(), keep, http10, &head_);
    const std::string_view body = head_only ? std::string_view() : std::string_view(response.body);
    co_return co_await WriteAll({net::buffer(head_), net::buffer(body.data(), body.size())});
  }

  net::awaitable<void> WriteRefusal(bhttp::status status) {
    Response r = Response::PlainText(status, bhttp::obsolete_reason(status));
    co_await WriteReply(r, false, false, false);
  }

  net::awaitable<void> Serve() {
    const ServerLimits& limits = state_->limits;
    bool first = true;
    for (;;) {
      SetPhase(Phase::kIdle, Clock::now());
      if (state_->stopping || evicted() || closed_) co_return;
      if (buffer_.size() == 0) {
        if (buffer_.capacity() > kIdleBufferKeep) buffer_.shrink_to_fit();
        // The first request gets the head limit from the accept; a kept-alive one the idle limit.
        if (!first) SetDeadline(Clock::now() + limits.idle_timeout);
        auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadChunk), kTuple);
        if (ec) co_return;
        buffer_.commit(n);
      }
      const auto start = Clock::now();
      SetPhase(Phase::kHead, start);
      request_deadline_ = start + limits.request_timeout;
      parser_.emplace();
      parser_->header_limit(limits.header_limit);
      parser_->body_limit(boost::none);  // each handler sets its own limit
      bool deadline_set = false;
      for (;;) {
        beast::error_code ec;
        buffer_.consume(Put(ec));
        if (!ec && parser_->is_header_done()) break;
        if (ec && ec != bhttp::error::need_more) {
          co_await WriteRefusal(ec == bhttp::error::header_limit
                                    ? bhttp::status::request_header_fields_too_large
                                    : bhttp::status::bad_request);
          co_return;
        }
        if (!deadline_set) {
          SetDeadline(std::min(start + limits.header_timeout, request_deadline_));
          deadline_set = true;
        }
        auto [rec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadChunk), kTuple);
        if (rec) co_return;
        buffer_.commit(n);
      }
      ClearDeadline();
      parser_->eager(true);

      SetPhase(Phase::kBusy, start);
      Request request(this, remote_);
      Response response;
      try {
        response = co_await state_->handler(request);
      } catch (const std::exception&) {
        response = Response::PlainText(bhttp::status::internal_server_error, "internal error");
        response.close = true;
      }
      const auto& msg = parser_->get();
      const bool keep = msg.keep_alive() && !response.close && !state_->stopping && parser_->is_done() &&
                        !evicted() && !closed_;
      if (!co_await WriteReply(response, keep, msg.method() == bhttp::verb::head, msg.version() < 11) ||
          !keep)
        co_return;
      first = false;
    }
  }

  net::awaitable<std::size_t> ReadSome(std::span<char> buf, BodyStatus* status) {
    auto& parser = *parser_;
    parser.get().body().data = buf.data();
    parser.get().body().size = buf.size();
    for (;;) {
      beast::error_code ec;
      if (buffer_.size() > 0) {
        buffer_.consume(Put(ec));
      } else {
        ec = bhttp::error::need_more;
      }
      const std::size_t got = buf.size() - parser.get().body().size;
      if (ec == bhttp::error::need_buffer) co_return got;
      if (ec && ec != bhttp::error::need_more) {
        *status = BodyStatus::kFailed;
        co_return got;
      }
      if (got > 0 || parser.is_done()) co_return got;
      // Bytes the parser cannot take yet are a chunk's size line or the trailer; both are bounded
      // like a head, so a sender cannot make the connection buffer without end.
      if (ec == bhttp::error::need_more && buffer_.size() >= state_->limits.header_limit) {
        *status = BodyStatus::kFailed;
        co_return got;
      }
      SetDeadline(request_deadline_);
      auto [rec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadChunk), kTuple);
      ClearDeadline();
      // A request body ends by its length or its last chunk, never by the end of the stream.
      if (rec) {
        *status = BodyStatus::kFailed;
        co_return got;
      }
      buffer_.commit(n);
    }
  }

  std::shared_ptr<Server::State> state_;
  Socket socket_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  std::string head_;
  Clock::time_point request_deadline_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  net::ip::tcp::endpoint remote_;
  bool closed_ = false;
  std::atomic<Phase> phase_{Phase::kIdle};
  std::atomic<Clock::rep> since_{0};
  std::atomic<bool> evicted_{false};
};

bool Server::State::Admit(const std::shared_ptr<Connection>& conn) {
  // Idle connections make room first, then those still reading a head; among them the oldest.
  auto better = [](const Connection* a, const Connection* b) {
    if (!b) return true;
    if (a->phase() != b->phase()) return a->phase() < b->phase();
    return a->phase_since() < b->phase_since();
  };
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mu);
    auto pick = [&](bool same_peer) {
      std::shared_ptr<Connection> best;
      for (auto& [ptr, c] : conns) {
        if (c->phase() == Connection::Phase::kBusy || c->evicted()) continue;
        if (same_peer && c->peer() != conn->peer()) continue;
        if (better(c.get(), best.get())) best = c;
      }
      return best;
    };
    if (limits.max_connections_per_peer > 0) {
      std::size_t same = 0;
      for (auto& [ptr, c] : conns)
        if (c->peer() == conn->peer() && !c->evicted()) ++same;
      if (same >= limits.max_connections_per_peer) {
        victim = pick(true);
        if (!victim) {
          ++evicted;
          return false;
        }
      }
    }
    if (!victim && conns.size() >= limits.max_connections) {
      victim = pick(false);
      if (!victim) {
        ++evicted;
        return false;
      }
    }
    if (victim) {
      victim->MarkEvicted();
      ++evicted;
    }
    conns.emplace(conn.get(), conn);
  }
  if (victim) net::post(victim->executor(), [victim] { victim->CloseToMakeRoom(); });
  return true;
}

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
      if (!co_await conn_->WriteAll({net::buffer(kContinue), net::const_buffer()})) {
        *status = BodyStatus::kFailed;
        co_return 0;
      }
    }
  }
  co_return co_await conn_->ReadSome(buf, status);
}

net::awaitable<BodyStatus> Request::ReadBody(std::size_t limit, std::string* out) {
  out->clear();
  std::vector<char> chunk(std::min<std::size_t>(64 * 1024, limit + 1));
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

Server::Server(net::any_io_executor executor, Handler handler, ServerLimits limits, const Logger* log)
    : executor_(executor),
      inner_(Unstranded(executor)),
      state_(std::make_shared<State>()),
      acceptor_(executor) {
  state_->handler = std::move(handler);
  state_->limits = limits;
  state_->log = log;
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
std::size_t Server::evicted_count() const { return state_->evicted.load(); }

net::awaitable<Result<void>> Server::Serve() {
  net::steady_timer pause(executor_);
  for (;;) {
    auto [ec, socket] =
        co_await acceptor_.async_accept(net::any_io_executor(net::make_strand(inner_)), kTuple);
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
    if (!state_->Admit(conn)) {
      // Over the caps with nobody to make room: the newcomer is closed at once and holds nothing.
      net::post(conn->executor(), [conn] { conn->Close(); });
      continue;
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
