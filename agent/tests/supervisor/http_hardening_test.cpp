// The real agent program with both of its listeners, sent the exact bytes that used to kill or stall
// it: an over-long trailer, a frame expression with thousands of groups, a flood of idle connections.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

#ifdef KESTO_AGENT_BIN
#include "support/agent_process.h"

namespace kesto::supervisor {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using kesto::testing::AgentProcess;
using kesto::testing::WaitUntil;
using namespace std::chrono_literals;

constexpr char kToken[] = "hardening-token-0123456789";

unsigned short FreePort() { return kesto::testing::FreeLoopbackPort(); }

// A client socket from `source`, connected to the port; reads give up after five seconds.
net::ip::tcp::socket Connect(net::io_context& io, unsigned short port,
                             const std::string& source = "127.0.0.1") {
  net::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.open(net::ip::tcp::v4());
  s.bind({net::ip::make_address(source), 0}, ec);
  s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  timeval tv{5, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// Sends the bytes as they stand and reads one reply: its status, or 0 when none came.
int Exchange(unsigned short port, const std::string& bytes, std::string* body = nullptr,
             const std::string& source = "127.0.0.1") {
  net::io_context io;
  auto s = Connect(io, port, source);
  boost::system::error_code ec;
  // The agent may answer and close before it has taken every byte.
  net::write(s, net::buffer(bytes), ec);
  boost::beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(1 << 20);
  bhttp::read(s, buf, parser, ec);
  if (ec) return 0;
  if (body) *body = parser.get().body();
  return static_cast<int>(parser.get().result_int());
}

std::string Post(const std::string& target, const std::string& body) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A whole profile whose expression is `regex`, as the technician's page sends it.
std::string TestParseBody(const std::string& regex, const std::string& raw) {
  boost::json::object profile{{"name", "x"},       {"terminator", "\\r\\n"}, {"frameRegex", regex},
                              {"stableValue", ""}, {"multiplier", 1},        {"decimals", 0},
                              {"stableCount", 1},  {"stableToleranceKg", 0}, {"stableWindowMs", 0}};
  return boost::json::serialize(boost::json::object{{"raw", raw}, {"profile", profile}});
}

class HardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_port_ = FreePort();
    push_port_ = FreePort();
    const std::string config =
        R"({"deviceName":"kesto-baskool-app","listen":"127.0.0.1:)" + std::to_string(api_port_) +
        R"(","scale":{"enabled":false},"plate":{"mode":"push","listen":"127.0.0.1:)" +
        std::to_string(push_port_) + R"(","token":")" + kToken + R"(","allowedIps":["127.0.0.2"]}})";
    kesto::testing::WriteFile(tmp_ / "config.json", config);
    agent_.emplace(tmp_.path(), std::vector<std::string>{"-config", (tmp_ / "config.json").string(), "run"});
    ASSERT_TRUE(WaitUntil([&] { return LiveAnswers() && KeepAliveAnswers(); }, 15s)) << agent_->err();
  }
  bool LiveAnswers() { return Exchange(api_port_, Get("/live")) == 200; }
  // The push receiver's keep-alive route, from the allowed address.
  bool KeepAliveAnswers() {
    return Exchange(push_port_, Get("/NotificationInfo/KeepAlive"), nullptr, "127.0.0.2") == 200;
  }
  // Whether the agent is still running.
  bool Alive() { return agent_->Wait(0ms) == -1; }

  kesto::testing::TempDir tmp_;
  unsigned short api_port_ = 0;
  unsigned short push_port_ = 0;
  std::optional<AgentProcess> agent_;
};

// A chunked request whose trailer holds one field of `size` bytes.
std::string ChunkedWithTrailer(const std::string& target, std::size_t size) {
  const std::string body = R"({"raw":"12"})";
  std::string req = "POST " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n";
  char len[16];
  std::snprintf(len, sizeof len, "%zx\r\n", body.size());
  req += len + body + "\r\n0\r\nX-Trailer: " + std::string(size, 'a') + "\r\n\r\n";
  return req;
}

TEST_F(HardeningTest, AnOverLongTrailerEndsOnlyItsOwnConnection) {
  // Beast cannot hold a field value of 65,534 bytes or more and throws; the trailer used to reach it.
  for (const std::size_t size : {std::size_t{65534}, std::size_t{70000}, std::size_t{300000}}) {
    const int local = Exchange(api_port_, ChunkedWithTrailer("/test-parse", size));
    EXPECT_TRUE(local == 400 || local == 431) << size << ": " << local;
    const int push = Exchange(push_port_, ChunkedWithTrailer(std::string("/plate?token=") + kToken, size));
    EXPECT_TRUE(push == 400 || push == 431) << size << ": " << push;
    ASSERT_TRUE(Alive()) << agent_->err();
    EXPECT_TRUE(LiveAnswers());
    EXPECT_TRUE(KeepAliveAnswers());
  }
  // A trailer of ordinary size is still read.
  std::string body;
  EXPECT_EQ(Exchange(api_port_, ChunkedWithTrailer("/test-parse", 16), &body), 200);
  EXPECT_NE(body.find("terminator"), std::string::npos) << body;  // the profile given is empty
}

TEST_F(HardeningTest, CostlyProfilesAreRefusedAndNeverHoldUpTheOtherRoutes) {
  std::string groups;
  for (int i = 0; i < 3000; ++i) groups += "(?P<g" + std::to_string(i) + ">.)";
  std::string body;
  EXPECT_EQ(
      Exchange(api_port_, Post("/test-parse", TestParseBody(groups + R"((?P<w>\d+))", std::string(300, '1'))),
               &body),
      200);
  EXPECT_NE(body.find("too many capture groups: 3001 (at most 32)"), std::string::npos) << body;

  // The costliest trial still allowed: 32 groups, an expression near the engine's budget and a
  // frame as long as the reader keeps. Trials of it back to back never keep "/live" waiting long.
  std::string heavy;
  for (int i = 0; i < 31; ++i) heavy += "(?P<g" + std::to_string(i) + R"(>\d*))";
  heavy += R"((?P<w>\d+))";
  for (int i = 0; i < 20; ++i) heavy += "(?:1?){1000}";
  heavy += "$";
  const std::string trial = Post("/test-parse", TestParseBody(heavy, std::string(256, '1')));
  ASSERT_EQ(Exchange(api_port_, trial, &body), 200);
  EXPECT_NE(body.find(R"("ok":true)"), std::string::npos) << body;
  EXPECT_EQ(Exchange(api_port_, Post("/test-parse", TestParseBody(heavy, std::string(257, '1'))), &body),
            200);
  EXPECT_NE(body.find("frame longer than 256 bytes"), std::string::npos) << body;

  std::atomic<bool> stop{false};
  std::atomic<int> trials{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 500 && !stop; ++i) {
        Exchange(api_port_, trial);
        ++trials;
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return trials >= 4; }));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(LiveAnswers());

  // A stop in the middle of the trials keeps to the agent's grace of 5 s (with room for a busy machine).
  const auto t0 = std::chrono::steady_clock::now();
  agent_->Signal(SIGTERM);
  const int code = agent_->Wait(20s);
  const auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(code, 0) << agent_->err();
  EXPECT_LT(took, 8s);
}

TEST_F(HardeningTest, AFloodOfIdleConnectionsLeavesLiveAndOtherCamerasAnswering) {
  net::io_context io;
  std::vector<net::ip::tcp::socket> flood;
  // More than either listener holds (256), from one address.
  for (int i = 0; i < 600; ++i) flood.push_back(Connect(io, api_port_));
  for (int i = 0; i < 300; ++i) flood.push_back(Connect(io, push_port_));
  EXPECT_TRUE(LiveAnswers());
  EXPECT_TRUE(KeepAliveAnswers());  // another camera's address keeps its room
  // The flood's oldest connections were closed to make room.
  char c;
  boost::system::error_code ec;
  flood.front().read_some(net::buffer(&c, 1), ec);
  EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
  EXPECT_TRUE(Alive());
}

}  // namespace
}  // namespace kesto::supervisor

#endif  // KESTO_AGENT_BIN
