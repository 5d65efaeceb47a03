/*
 * Checks how a plate is written as JSON, posted over HTTP and retried, against a real receiver on
 * the loopback address. RunOn drives the coroutine under test to its end on the calling thread,
 * while the Receiver answers from its own thread with the status scripted for each request number.
 * Logged gathers the reported lines, so a test can compare the result, the requests that arrived
 * and the log.
 */
#include "sim/poster.h"

#include "sim/receiver_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kesto::sim {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using kesto::sim::testing::Receiver;

// fn captures this, so the object must stay in place and outlive the calls that log through it.
// The tests read lines without the lock only once RunOn has returned.
struct Logged {
  std::mutex mu;
  std::vector<std::string> lines;
  LogFn fn = [this](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  };
};

// io.run() returns when no work is left, so the future is ready by f.get(), which also rethrows an
// exception that left the coroutine.
template <class T>
T RunOn(net::awaitable<T> a) {
  net::io_context io;
  auto f = net::co_spawn(io, std::move(a), net::use_future);
  io.run();
  return f.get();
}

TEST(PlateBody, KeepsTheMemberOrderAndWritesUtf8) {
  // The Arabic letter goes out as its raw bytes D8 A8, not as a JSON escape. The literal is split
  // there because the hex escape would otherwise take in 34567.
  EXPECT_EQ(PlateBody("sim-cam",
                      "12\xD8\xA8"
                      "34567"),
            "{\"camera\":\"sim-cam\",\"confidence\":0.93,\"plate\":\"12\xD8\xA8"
            "34567\"}");
  EXPECT_EQ(PlateBody("a\"b", ""), "{\"camera\":\"a\\\"b\",\"confidence\":0.93,\"plate\":\"\"}");
}

TEST(Post, SendsTheTokenAndCountsRefusalsAsDelivered) {
  Receiver receiver([](int) { return std::string("401 Unauthorized"); });
  base::http::Client client;
  Logged log;
  PlateTarget target{receiver.Url(), "0123456789abcdef-token", "gate"};
  EXPECT_TRUE(RunOn(PostRetry(base::Context::Background(), client, target, "12", log.fn)));
  auto reqs = receiver.requests();
  ASSERT_EQ(reqs.size(), 1u);  // not retried
  EXPECT_EQ(reqs[0].rfind("POST /plate HTTP/1.1\r\n", 0), 0u) << reqs[0];
  EXPECT_NE(reqs[0].find("Content-Type: application/json\r\n"), std::string::npos) << reqs[0];
  EXPECT_NE(reqs[0].find("X-Ridedur-Token: 0123456789abcdef-token\r\n"), std::string::npos) << reqs[0];
  EXPECT_NE(reqs[0].find("\r\n\r\n{\"camera\":\"gate\",\"confidence\":0.93,\"plate\":\"12\"}"),
            std::string::npos);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"posted \"12\" -> 401 Unauthorized"}));
}

TEST(Post, RetriesServerErrorsEverySecond) {
  // Requests 0 and 1 get 503 and request 2 gets 200, so two waits of a second must pass; the 1900
  // ms below leaves a little slack.
  Receiver receiver(
      [](int n) { return n < 2 ? std::string("503 Service Unavailable") : std::string("200 OK"); });
  base::http::Client client;
  Logged log;
  PlateTarget target{receiver.Url(), "tok", "cam"};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunOn(PostRetry(base::Context::Background(), client, target, "12", log.fn)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
  EXPECT_EQ(receiver.requests().size(), 3u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "posted \"12\" -> 503 Service Unavailable",
                           "post \"12\" failed (retrying): server error 503 Service Unavailable",
                           "posted \"12\" -> 503 Service Unavailable",
                           "post \"12\" failed (retrying): server error 503 Service Unavailable",
                           "posted \"12\" -> 200 OK",
                       }));
}

TEST(Post, GivesUpWhenTheContextEnds) {
  std::string closed;
  {
    // Port 0 picks a free port, and the acceptor closes at the end of the scope, so the address is
    // a real one with no listener behind it.
    net::io_context io;
    tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
    closed = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/plate";
  }
  base::http::Client client;
  Logged log;
  auto ctx = base::Context::WithCancel(base::Context::Background());
  // RunOn blocks this thread, so the cancel has to come from another. With retries a second apart,
  // attempts fall near 0 s and 1 s before it, hence at least two log lines.
  std::thread stopper([ctx] {
    std::this_thread::sleep_for(1500ms);
    ctx->Cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunOn(PostRetry(ctx, client, PlateTarget{closed, "tok", "cam"}, "12", log.fn)));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].rfind("post \"12\" failed (retrying): ", 0), 0u) << log.lines[0];

  auto done = base::Context::WithCancel(base::Context::Background());
  done->Cancel();
  EXPECT_FALSE(RunOn(PostRetry(done, client, PlateTarget{closed, "tok", "cam"}, "12", log.fn)));
  // A single Post hands a malformed URL back as an error, here with no log function given.
  auto bad =
      RunOn(Post(base::Context::Background(), client, PlateTarget{"not a url", "tok", "cam"}, "12", nullptr));
  EXPECT_FALSE(bad.has_value());
}

}  // namespace
}  // namespace kesto::sim
