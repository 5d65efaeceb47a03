/*
 * Runs the frame server on loopback sockets and checks its broadcast rate, the life of its clients
 * and its accept error. Running opens a listener on a free port, runs Serve on its own thread and
 * keeps the log, while the tests act as plain blocking clients. Because the server works on
 * another thread, a test waits for a log line about a client before it relies on what that line
 * reports.
 */
#include "sim/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kesto::sim {
namespace {

using kesto::testing::PrintTo;

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

struct PeriodCase {
  std::string name;
  std::int64_t hz;
  std::chrono::nanoseconds period;
};

class PeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodTest, DividesASecond) { EXPECT_EQ(BroadcastPeriod(GetParam().hz), GetParam().period); }

// The second is divided with truncation, so 3 Hz gives 333333333 ns. Rates below 1 count as 1 and
// rates above 1000 are held at 1 ms; 2'000'000'000 Hz would otherwise divide down to a period of
// 0.
INSTANTIATE_TEST_SUITE_P(Rates, PeriodTest,
                         ::testing::ValuesIn(std::vector<PeriodCase>{
                             {"five", 5, 200ms},
                             {"zero_is_one", 0, 1s},
                             {"negative_is_one", -7, 1s},
                             {"three", 3, 333333333ns},
                             {"limit", 1000, 1ms},
                             {"beyond_a_nanosecond_is_limited", 2'000'000'000, 1ms},
                         }),
                         [](const auto& row) { return row.param.name; });

// The server on its own thread, with the log kept.
class Running {
 public:
  Running(std::string_view format, std::int64_t hz, double speed = 1)
      : ctx_(base::Context::WithCancel(base::Context::Background())) {
    // The listener is open before the thread starts, so endpoint() is valid at once and an early
    // connect waits in the backlog.
    tcp::acceptor acceptor(io_, {net::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
    auto gen = Generator::New(format, "truck", 1, speed);
    done_ = net::co_spawn(io_,
                          Serve(ctx_, std::move(acceptor), std::move(*gen), hz,
                                [this](std::string_view line) {
                                  // Runs on the server's thread while the test reads the log from
                                  // its own.
                                  std::lock_guard lock(mu_);
                                  log_.emplace_back(line);
                                }),
                          net::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Running() { Stop(); }

  // May be called again, as the destructor does after a test's own call: a future gives its value
  // only once, so the first result is kept. The join comes first, so the server's thread has ended
  // before get().
  base::Result<void> Stop() {
    ctx_->Cancel();
    if (thread_.joinable()) thread_.join();
    if (!result_) result_ = done_.get();
    return *result_;
  }
  tcp::endpoint endpoint() const { return {net::ip::make_address("127.0.0.1"), port_}; }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool Logged(const std::string& line) {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }

 private:
  net::io_context io_;
  base::ContextPtr ctx_;
  unsigned short port_ = 0;
  std::future<base::Result<void>> done_;
  std::optional<base::Result<void>> result_;
  std::mutex mu_;
  std::vector<std::string> log_;
  std::thread thread_;
};

// The server logs a client by this address. Take it while the socket is open, since
// local_endpoint() throws on a closed one.
std::string LocalName(const tcp::socket& s) {
  return "127.0.0.1:" + std::to_string(s.local_endpoint().port());
}

// Reads whole frames of `size` bytes, with a bound on the wait.
std::vector<std::string> ReadFrames(tcp::socket& s, std::size_t size, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string frame(size, '\0');
    boost::system::error_code ec;
    // Blocks until the whole frame is in or the socket fails; a partial frame is dropped, so a
    // short result means the connection ended.
    net::read(s, net::buffer(frame), ec);
    if (ec) break;
    out.push_back(frame);
  }
  return out;
}

template <class F>
bool WaitFor(F cond, std::chrono::milliseconds bound = 10s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

TEST(Serve, EveryClientGetsTheSameFramesAndDemandBytesAreIgnored) {
  Running server("stx", 50);
  net::io_context io;
  tcp::socket a(io), b(io);
  a.connect(server.endpoint());
  b.connect(server.endpoint());
  ASSERT_TRUE(WaitFor([&] { return server.Logged("client connected: " + LocalName(b)); }));
  // An answer to these bytes would shift the 8-byte frames, and the checks on the first and last
  // byte below would fail.
  net::write(a, net::buffer(std::string("\x05\x05\x05")));  // a demand command
  // Frames are 8 bytes; skip to a common tick by reading until both see the same frame.
  auto fa = ReadFrames(a, 8, 20);
  auto fb = ReadFrames(b, 8, 20);
  ASSERT_EQ(fa.size(), 20u);
  ASSERT_EQ(fb.size(), 20u);
  for (const auto& f : fa) {
    EXPECT_EQ(f.front(), '\x02');
    EXPECT_EQ(f.back(), '\x03');
  }
  // Takes b's frames 2 to 9 and looks for the same run of eight anywhere in a's twenty, because
  // the two may have joined at different ticks.
  EXPECT_NE(std::search(fa.begin(), fa.end(), fb.begin() + 2, fb.begin() + 10), fa.end())
      << "the two clients do not share the stream";
  const std::string b_name = LocalName(b);
  b.close();
  ASSERT_TRUE(WaitFor([&] { return server.Logged("client disconnected: " + b_name); }));
  EXPECT_EQ(ReadFrames(a, 8, 3).size(), 3u);
  EXPECT_TRUE(server.Stop().has_value());
  boost::system::error_code ec;
  char c;
  net::read(a, net::buffer(&c, 1), ec);  // the stop closed the client
  EXPECT_TRUE(ec);
}

TEST(Serve, DropsAClientThatStopsReadingAndKeepsServingTheOthers) {
  Running server("status_kg", 1000);
  net::io_context io;
  tcp::socket stalled(io), reader(io);
  stalled.open(tcp::v4());
  // Set before connecting, so the small window holds from the start. At 1000 frames of 19 bytes a
  // second the buffers on the way fill up and the server's writes to this client stall.
  stalled.set_option(net::socket_base::receive_buffer_size(1024));
  stalled.connect(server.endpoint());
  auto t0 = std::chrono::steady_clock::now();
  const std::string stalled_name = LocalName(stalled);
  reader.connect(server.endpoint());
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread drain([&] {
    while (!stop) {
      // A frame is 19 bytes: 6 of status, 8 of number, 3 for the unit with its space and 2 for the
      // line end.
      if (ReadFrames(reader, 19, 1).size() != 1) return;
      ++frames;
    }
  });
  EXPECT_TRUE(WaitFor([&] { return server.Logged("client disconnected: " + stalled_name); }, 40s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, kWriteDeadline);
  int before = frames;
  EXPECT_TRUE(WaitFor([&] { return frames > before + 50; }));
  stop = true;
  // The server stops before the join because drain may be blocked in a read that only new data or
  // a closed connection ends.
  server.Stop();
  drain.join();
}

TEST(Serve, AcceptFailureWhileRunningIsReturned) {
  // A listener that was never opened fails its first accept.
  net::io_context io;
  tcp::acceptor closed(io);
  auto gen = Generator::New("kg", "empty", 1, 1);
  auto f =
      net::co_spawn(io, Serve(base::Context::Background(), std::move(closed), std::move(*gen), 5, nullptr),
                    net::use_future);
  io.run();
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("accept: ", 0), 0u) << r.error().message;
}

}  // namespace
}  // namespace kesto::sim
