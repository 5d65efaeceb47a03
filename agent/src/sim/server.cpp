#include "sim/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/listen.h"

namespace kesto::sim {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// A small kernel send buffer per client: it still holds hundreds of frames, and a client that stops
// reading fills it soon, so its stalled write meets the deadline within seconds, not minutes.
constexpr int kClientSendBuffer = 4096;

std::string RemoteOf(const tcp::socket& s) {
  boost::system::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  return base::EndpointText(ep);
}

struct Hub;

// One listener of the stream: frames are written one after the other, each under the write deadline.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(tcp::socket socket, std::shared_ptr<Hub> hub)
      : socket_(std::move(socket)), deadline_(socket_.get_executor()), hub_(std::move(hub)) {
    remote_ = RemoteOf(socket_);
  }

  const std::string& remote() const { return remote_; }
  void Send(std::shared_ptr<const std::string> frame);
  void Read();
  void Close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
  }

 private:
  void WriteNext();

  tcp::socket socket_;
  net::steady_timer deadline_;
  std::shared_ptr<Hub> hub_;
  std::string remote_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::array<char, 64> discard_{};
  bool writing_ = false;
  bool closed_ = false;
};

// The set of connected clients. Everything runs on the server's one executor, so no lock is needed:
// a client leaves the set before it is closed and is never written after that.
struct Hub {
  LogFn log;
  std::map<Client*, std::shared_ptr<Client>> clients;

  void Log(const std::string& msg) const {
    if (log) log(msg);
  }
  // Takes a client out of the set and closes it; logs only when it was still in the set.
  void Drop(Client* c) {
    auto keep = c->shared_from_this();
    if (clients.erase(c) != 0) Log("client disconnected: " + c->remote());
    c->Close();
  }
  void CloseAll() {
    auto all = std::move(clients);
    clients.clear();
    for (auto& [_, c] : all) c->Close();
  }
};

void Client::Send(std::shared_ptr<const std::string> frame) {
  if (closed_) return;
  if (queue_.size() >= kMaxQueuedFrames) {
    hub_->Drop(this);
    return;
  }
  queue_.push_back(std::move(frame));
  if (!writing_) WriteNext();
}

void Client::WriteNext() {
  writing_ = true;
  deadline_.expires_after(kWriteDeadline);
  deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    boost::system::error_code ignored;
    self->socket_.close(ignored);  // the stalled write then fails and drops the client
  });
  net::async_write(socket_, net::buffer(*queue_.front()),
                   [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                     self->deadline_.cancel();
                     self->writing_ = false;
                     if (ec) {
                       self->hub_->Drop(self.get());
                       return;
                     }
                     self->queue_.pop_front();
                     if (!self->queue_.empty() && !self->closed_) self->WriteNext();
                   });
}

void Client::Read() {
  socket_.async_read_some(net::buffer(discard_),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                            if (ec) {
                              self->hub_->Drop(self.get());
                              return;
                            }
                            self->Read();
                          });
}

struct Shared {
  explicit Shared(tcp::acceptor a)
      : acceptor(std::move(a)), tick(acceptor.get_executor()), done(acceptor.get_executor()) {}
  tcp::acceptor acceptor;
  net::steady_timer tick;
  net::steady_timer done;
  bool stopped = false;
  bool broadcast_done = false;
};

net::awaitable<void> Broadcast(std::shared_ptr<Shared> shared, std::shared_ptr<Hub> hub, Generator gen,
                               std::chrono::nanoseconds period) {
  auto next = std::chrono::steady_clock::now() + period;
  while (!shared->stopped) {
    shared->tick.expires_at(next);
    auto [ec] = co_await shared->tick.async_wait(kTuple);
    if (ec || shared->stopped) break;
    auto now = std::chrono::steady_clock::now();
    auto frame = std::make_shared<const std::string>(gen.Next(now));
    std::vector<std::shared_ptr<Client>> targets;
    targets.reserve(hub->clients.size());
    for (auto& [_, c] : hub->clients) targets.push_back(c);
    for (auto& c : targets) c->Send(frame);
    // A fixed rate; ticks missed while the executor was busy collapse into one.
    next += period;
    if (next < now) next += ((now - next) / period + 1) * period;
  }
}

}  // namespace

std::chrono::nanoseconds BroadcastPeriod(std::int64_t hz) {
  if (hz < 1) hz = 1;
  if (hz > kMaxHz) hz = kMaxHz;
  return std::chrono::nanoseconds(1'000'000'000 / hz);
}

net::awaitable<base::Result<void>> Serve(base::ContextPtr ctx, tcp::acceptor listener, Generator generator,
                                         std::int64_t hz, LogFn log) {
  auto ex = co_await net::this_coro::executor;
  auto shared = std::make_shared<Shared>(std::move(listener));
  auto hub = std::make_shared<Hub>();
  hub->log = std::move(log);

  // The stop closes the listener on the server's executor; the accept loop then winds everything down.
  base::CancelCallback watcher(ctx, [shared, ex] {
    net::post(ex, [shared] {
      boost::system::error_code ignored;
      shared->acceptor.close(ignored);
    });
  });

  net::co_spawn(ex, Broadcast(shared, hub, std::move(generator), BroadcastPeriod(hz)),
                [shared](std::exception_ptr) {
                  shared->broadcast_done = true;
                  shared->done.cancel();
                });

  boost::system::error_code accept_error;
  for (;;) {
    auto [ec, socket] = co_await shared->acceptor.async_accept(kTuple);
    if (ec) {
      accept_error = ec;
      break;
    }
    boost::system::error_code ignored;
    socket.set_option(net::socket_base::send_buffer_size(kClientSendBuffer), ignored);
    auto client = std::make_shared<Client>(std::move(socket), hub);
    hub->Log("client connected: " + client->remote());
    hub->clients[client.get()] = client;
    client->Read();
  }

  hub->CloseAll();
  shared->stopped = true;
  shared->tick.cancel();
  while (!shared->broadcast_done) {
    shared->done.expires_at(std::chrono::steady_clock::time_point::max());
    co_await shared->done.async_wait(kTuple);
  }
  boost::system::error_code ignored;
  shared->acceptor.close(ignored);
  if (ctx->Done()) co_return base::Result<void>{};
  co_return base::MakeError("accept: " + accept_error.message());
}

}  // namespace kesto::sim
