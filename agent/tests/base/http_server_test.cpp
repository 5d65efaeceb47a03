/*
 * Runs the HTTP server on loopback and talks to it over real sockets. In the fixture, Start
 * listens, spawns the accept loop and runs the io_context on a second thread, while the test
 * thread plays the client with blocking calls. The two threads share the log lines, guarded by a
 * mutex, and the atomics through which a test steers its handler. Shutdown is itself a coroutine
 * on the server's io_context, so that thread must still be running when a test stops the server.
 * One test does without the fixture because it needs a strand and two threads.
 */
#include "base/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kesto::base::http {
namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 with a free port, run on a thread of its own.
class ServerFixture : public ::testing::Test {
 protected:
  // The order matters: Listen picks the port that Connect later asks for, and Serve is spawned
  // before the thread starts because run() returns at once when it has no work.
  void Start(Handler handler, ServerLimits limits = {}) {
    server_ = std::make_unique<Server>(io_.get_executor(), std::move(handler), limits, &log_);
    ASSERT_TRUE(server_->Listen({net::ip::make_address("127.0.0.1"), 0}).has_value());
    // The completion handler drops both the exception and the result, so a failing accept loop
    // shows only through the client's side of a test.
    net::co_spawn(io_, server_->Serve(), [](std::exception_ptr, Result<void>) {});
    thread_ = std::thread([this] { io_.run(); });
  }
  // Shutdown comes first, while the thread can still run it; then stop() makes run() return and
  // the thread can be joined. A test that has shut down by itself resets server_, which skips the
  // second Stop.
  void TearDown() override {
    if (server_) Stop(100ms);
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Must be called from the test thread: it blocks on a future that the io_context thread fulfils.
  // An exception from Shutdown would also make the future ready and is not rethrown here.
  void Stop(std::chrono::milliseconds grace) {
    auto done = net::co_spawn(io_, server_->Shutdown(grace), net::use_future);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  }
  // A blocking client socket whose reads give up after two seconds.
  net::ip::tcp::socket Connect() {
    net::ip::tcp::socket s(client_io_);
    s.connect(server_->local_endpoint());
    timeval tv{2, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  }
  // Writes all the bytes before it returns, and throws if the connection fails.
  static void Send(net::ip::tcp::socket& s, std::string_view bytes) { net::write(s, net::buffer(bytes)); }
  // Reads one response; the error is set on a closed or timed-out connection.
  static bhttp::response<bhttp::string_body> ReadResponse(net::ip::tcp::socket& s, beast::flat_buffer& buf,
                                                          beast::error_code& ec, bool head = false) {
    // A parser instead of a plain message, because a reply to HEAD announces a length but carries
    // no body; without skip the read would wait for those bytes. `buf` may already hold the start
    // of the next reply, so a connection must keep using the same one. After an error the released
    // message may be incomplete, hence the callers check `ec` first.
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    bhttp::read(s, buf, parser, ec);
    return parser.release();
  }
  // Blocks until the server sends something or closes. Bytes left in `buf` or a byte read now mean
  // that the server said more than the test expected, and give false. A reset counts as closed,
  // since TCP may send one when a socket is closed with input still unread.
  static bool ClosedByPeer(net::ip::tcp::socket& s, beast::flat_buffer& buf) {
    beast::error_code ec;
    char c;
    if (buf.size() > 0) return false;
    s.read_some(net::buffer(&c, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  }

  // The lines the server logged.
  std::vector<std::string> Logged() {
    // Copies under the lock, as the server's thread may be appending a line.
    std::lock_guard lock(log_mu_);
    return logged_;
  }

  // The order of the members matters: destruction runs backwards, so the server goes before the
  // io_context and the logger it uses, and the logger before the mutex and the lines its sink
  // touches.
  std::mutex log_mu_;
  std::vector<std::string> logged_;
  Logger log_{LogLevel::kDebug, [this](std::string_view line) {
                std::lock_guard lock(log_mu_);
                logged_.emplace_back(line);
              }};
  net::io_context io_;
  net::io_context client_io_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// Answers with the method, path and query it was given, so a test can see how the target was
// split. Only "/body" reads the request body, with a limit of 8 bytes; other paths leave a body
// unread. The newline the tests expect at the end comes from PlainText, which is why the "body="
// reply, assigned directly, has none.
net::awaitable<Response> Echo(Request& req) {
  Response r =
      Response::PlainText(bhttp::status::ok, std::string(req.method_text()) + " " + std::string(req.path()) +
                                                 " ?" + std::string(req.query()));
  if (req.path() == "/body") {
    std::string body;
    BodyStatus st = co_await req.ReadBody(8, &body);
    if (st == BodyStatus::kTooLarge)
      co_return Response::PlainText(bhttp::status::payload_too_large, "too large");
    r.body = "body=" + body;
  }
  co_return r;
}

TEST_F(ServerFixture, RoutesOnPathAndKeepsTheConnection) {
  Start(Echo);
  auto s = Connect();
  beast::flat_buffer buf;
  beast::error_code ec;
  Send(s, "GET /live?x=1&y HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto r1 = ReadResponse(s, buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(r1.body(), "GET /live ?x=1&y\n");
  EXPECT_EQ(r1[bhttp::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(r1["X-Content-Type-Options"], "nosniff");
  // Sent on the same socket: the body is read in full, so the connection can carry on afterwards.
  Send(s, "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
  auto r2 = ReadResponse(s, buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(r2.body(), "body=abc");
  EXPECT_TRUE(r2.keep_alive());
}

TEST_F(ServerFixture, HeadGetsTheHeadersWithoutABody) {
  Start(Echo);
  auto s = Connect();
  beast::flat_buffer buf;
  beast::error_code ec;
  // Both requests go out in one write, so the second reply comes right behind the first.
  Send(s, "HEAD /live HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  auto head = ReadResponse(s, buf, ec, /*head=*/true);
  ASSERT_FALSE(ec) << ec.message();
  // The length a GET would have had: "HEAD /live ?" and a newline make 13 bytes.
  EXPECT_EQ(head[bhttp::field::content_length], "13");
  // The next reply follows at once: nothing of the HEAD reply's body was sent.
  auto next = ReadResponse(s, buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(next.body(), "GET /next ?\n");
}

TEST_F(ServerFixture, BodyOverTheLimitAndUnreadBodiesCloseTheConnection) {
  Start(Echo);
  {
    auto s = Connect();
    beast::flat_buffer buf;
    beast::error_code ec;
    // 20 bytes against the handler's limit of 8. The rest of the body stays unread and would be
    // taken for the next request if the connection were kept.
    Send(s, "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\n01234567890123456789");
    auto r = ReadResponse(s, buf, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(r.result(), bhttp::status::payload_too_large);
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(ClosedByPeer(s, buf));
  }
  {
    auto s = Connect();
    beast::flat_buffer buf;
    beast::error_code ec;
    // The body is small and has arrived, but the handler never asks for it, so the connection must
    // end here too.
    Send(s, "POST /ignored HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
    auto r = ReadResponse(s, buf, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(ClosedByPeer(s, buf));
  }
}

TEST_F(ServerFixture, ContinueIsSentOnlyWhenTheBodyIsRead) {
  Start(Echo);
  auto s = Connect();
  Send(s, "POST /body HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  char got[64] = {};
  // Read raw, because a response parser would take the interim reply for a complete one. The body
  // is held back until it has arrived.
  std::size_t n = s.read_some(net::buffer(got, sizeof got));
  EXPECT_EQ(std::string_view(got, n), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(s, "ok");
  beast::flat_buffer buf;
  beast::error_code ec;
  auto r = ReadResponse(s, buf, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(r.body(), "body=ok");

  // A route that never reads the body answers without the interim reply.
  auto s2 = Connect();
  Send(s2, "POST /refuse HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  beast::flat_buffer buf2;
  auto r2 = ReadResponse(s2, buf2, ec);
  ASSERT_FALSE(ec);
  // Had an interim reply been sent, it would be the first one parsed and the status would be 100.
  EXPECT_EQ(r2.result(), bhttp::status::ok);
  EXPECT_FALSE(r2.keep_alive());
}

TEST_F(ServerFixture, MalformedRequestsAndSlowHeadsAreRefused) {
  ServerLimits limits;
  limits.header_timeout = 200ms;
  Start(Echo, limits);
  {
    auto s = Connect();
    beast::flat_buffer buf;
    beast::error_code ec;
    Send(s, "NOT HTTP AT ALL\r\n\r\n");
    auto r = ReadResponse(s, buf, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(r.result(), bhttp::status::bad_request);
  }
  {
    auto s = Connect();
    beast::flat_buffer buf;
    // The head breaks off and nothing follows. The server has to close without a reply: a single
    // byte from it would make ClosedByPeer false.
    Send(s, "GET /live HTTP/1.1\r\nHost:");
    EXPECT_TRUE(ClosedByPeer(s, buf));  // within the head limit, well before the read gives up
  }
}

// A handler's standard exception is answered with 500; anything else ends its connection alone, and
// what ended it is logged.
TEST_F(ServerFixture, WhatEndsAConnectionIsLoggedAndTheOthersCarryOn) {
  Start([](Request& req) -> net::awaitable<Response> {
    if (req.path() == "/std") throw std::runtime_error("out of order");
    if (req.path() == "/other") throw 42;
    co_return Response::PlainText(bhttp::status::ok, "ok");
  });
  // Opened before the two failures, to show at the end that neither of them touched it.
  auto kept = Connect();
  beast::flat_buffer kept_buf;
  beast::error_code ec;
  {
    auto s = Connect();
    beast::flat_buffer buf;
    Send(s, "GET /std HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(ReadResponse(s, buf, ec).result(), bhttp::status::internal_server_error);
    EXPECT_TRUE(Logged().empty());
  }
  {
    auto s = Connect();
    beast::flat_buffer buf;
    Send(s, "GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(ClosedByPeer(s, buf));
  }
  // Read right after the close was seen, so the line has to be logged before the connection
  // closes.
  auto logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(" level=ERROR msg=\"connection ended by an exception\" peer=127.0.0.1 "
                           "err=\"unknown exception\"\n"),
            std::string::npos)
      << logged[0];
  Send(kept, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto r = ReadResponse(kept, kept_buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(r.body(), "ok\n");
}

TEST_F(ServerFixture, ShutdownClosesIdleConnectionsAndFinishesRequestsInFlight) {
  std::atomic<bool> entered{false};
  Start([&](Request& req) -> net::awaitable<Response> {
    if (req.path() == "/slow") {
      entered = true;
      // A timer that is awaited, not a sleep: the io_context has a single thread, and Shutdown
      // must be able to run on it meanwhile.
      net::steady_timer t(co_await net::this_coro::executor, 300ms);
      co_await t.async_wait(net::use_awaitable);
    }
    co_return Response::PlainText(bhttp::status::ok, "done");
  });
  auto idle = Connect();
  beast::flat_buffer idle_buf;
  beast::error_code ec;
  Send(idle, "GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  ReadResponse(idle, idle_buf, ec);
  ASSERT_FALSE(ec);

  auto busy = Connect();
  Send(busy, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  // Waits up to a second for the handler to start; otherwise Shutdown could find the connection
  // still without a request.
  for (int i = 0; i < 200 && !entered; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(entered);

  // The grace of 2s leaves ample room for the handler's 300ms. The reply then waits in the
  // client's socket until it is read below.
  Stop(2s);
  EXPECT_TRUE(ClosedByPeer(idle, idle_buf));
  beast::flat_buffer busy_buf;
  auto r = ReadResponse(busy, busy_buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(r.body(), "done\n");
  EXPECT_FALSE(r.keep_alive());
  EXPECT_EQ(server_->connection_count(), 0u);
  server_.reset();
}

TEST_F(ServerFixture, GraceEndsRequestsThatTakeTooLong) {
  Start([&](Request& req) -> net::awaitable<Response> {
    std::string body;
    co_await req.ReadBody(1024, &body);  // waits for a body that never comes
    co_return Response::PlainText(bhttp::status::ok, "late");
  });
  auto s = Connect();
  // Two of ten announced bytes, so ReadBody keeps waiting until the shutdown ends it.
  Send(s, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
  std::this_thread::sleep_for(50ms);
  auto t0 = std::chrono::steady_clock::now();
  Stop(100ms);
  // Well above the grace of 100ms, yet low enough to show that Shutdown did not wait for the
  // handler.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_EQ(server_->connection_count(), 0u);
  server_.reset();
}

// The listener runs on a strand over a two-thread io_context, as in the agent. A handler that holds
// its thread must not hold up another connection: each connection runs on a strand of its own.
TEST(ServerStrandTest, ASlowHandlerHoldsUpOnlyItsOwnConnection) {
  net::io_context io;
  std::atomic<bool> fast_answered{false};
  auto strand = net::make_strand(io);
  Server server(strand, [&](Request& req) -> net::awaitable<Response> {
    if (req.path() == "/slow") {
      // Blocks its thread until the other connection has been answered, for five seconds at most.
      for (int i = 0; i < 500 && !fast_answered; ++i) std::this_thread::sleep_for(10ms);
      // "alone" means that the wait ran out. If both connections shared a strand, the fast request
      // could not be served until then.
      co_return Response::PlainText(bhttp::status::ok, fast_answered ? "after fast" : "alone");
    }
    co_return Response::PlainText(bhttp::status::ok, "fast");
  });
  ASSERT_TRUE(server.Listen({net::ip::make_address("127.0.0.1"), 0}).has_value());
  net::co_spawn(strand, server.Serve(), [](std::exception_ptr, Result<void>) {});
  std::thread t1([&] { io.run(); });
  std::thread t2([&] { io.run(); });

  net::io_context client_io;
  // Runs on two threads at once; each call has its own socket, and only the io_context is shared.
  auto exchange = [&](const std::string& path) {
    net::ip::tcp::socket s(client_io);
    s.connect(server.local_endpoint());
    timeval tv{10, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The buffer points into a temporary string, which lives long enough because this write is
    // synchronous.
    net::write(s, net::buffer("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    beast::error_code ec;
    bhttp::read(s, buf, res, ec);
    return res.body();
  };
  // launch::async forces a thread of its own; a deferred call would not start until get(), after
  // the fast request.
  auto slow = std::async(std::launch::async, [&] { return exchange("/slow"); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(exchange("/fast"), "fast\n");
  fast_answered = true;
  EXPECT_EQ(slow.get(), "after fast\n");
  // The threads must still be running here, and must be joined before the server and the
  // io_context leave scope.
  net::co_spawn(strand, server.Shutdown(100ms), net::use_future).wait_for(5s);
  io.stop();
  t1.join();
  t2.join();
}

TEST_F(ServerFixture, AtTheCapIdleConnectionsMakeRoomAndBusyOnesStay) {
  std::atomic<bool> release{false};
  ServerLimits limits;
  limits.max_connections = 3;
  limits.max_connections_per_peer = 2;
  // The handler polls `release` with an awaited timer, for about five seconds at most, so a busy
  // connection leaves the only server thread free to accept others.
  Start(
      [&](Request& req) -> net::awaitable<Response> {
        if (req.path() == "/busy") {
          net::steady_timer t(co_await net::this_coro::executor);
          for (int i = 0; i < 500 && !release; ++i) {
            t.expires_after(10ms);
            co_await t.async_wait(net::use_awaitable);
          }
        }
        co_return Response::PlainText(bhttp::status::ok, "ok");
      },
      limits);
  // Binds the client to a chosen loopback address, so that one machine can pose as several peers.
  // The socket has to be opened before it can be bound.
  auto from = [&](const char* source) {
    net::ip::tcp::socket s(client_io_);
    s.open(net::ip::tcp::v4());
    s.bind({net::ip::make_address(source), 0});
    s.connect(server_->local_endpoint());
    timeval tv{2, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  };
  // connect() can return before the server has accepted, so the tests wait for the count, up to
  // two seconds. This also fixes the order in which the connections arrive.
  auto wait_count = [&](std::size_t n) {
    for (int i = 0; i < 400 && server_->connection_count() != n; ++i) std::this_thread::sleep_for(5ms);
    return server_->connection_count() == n;
  };
  auto busy = from("127.0.0.1");
  Send(busy, "GET /busy HTTP/1.1\r\nHost: h\r\n\r\n");
  auto idle_old = from("127.0.0.1");
  ASSERT_TRUE(wait_count(2));
  // A second peer: its own cap is untouched by the first peer's connections.
  auto other = from("127.0.0.2");
  ASSERT_TRUE(wait_count(3));

  // The first peer is at its cap of two: its idle connection makes room, the busy one stays.
  auto fresh = from("127.0.0.1");
  beast::flat_buffer buf;
  EXPECT_TRUE(ClosedByPeer(idle_old, buf));
  Send(fresh, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  beast::error_code ec;
  EXPECT_EQ(ReadResponse(fresh, buf, ec).result(), bhttp::status::ok);
  ASSERT_FALSE(ec);

  // The listener is full (busy, other, fresh): a third peer takes the place of the longest idle.
  auto third = from("127.0.0.3");
  beast::flat_buffer other_buf;
  EXPECT_TRUE(ClosedByPeer(other, other_buf));
  release = true;
  beast::flat_buffer busy_buf;
  // The busy connection came first and still gets its answer, so neither eviction picked it.
  EXPECT_EQ(ReadResponse(busy, busy_buf, ec).result(), bhttp::status::ok);
  EXPECT_GE(server_->evicted_count(), 2u);
}

}  // namespace
}  // namespace kesto::base::http
