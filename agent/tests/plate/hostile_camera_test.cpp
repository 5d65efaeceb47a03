// The agent program in plate mode "poll" against a camera that answers like a hostile one: whatever
// the camera sends, the agent keeps serving "/live" and the poll loop goes on, with the outcome of
// each poll in the health and the log. Runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <csignal>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "support/agent_process.h"
#include "plate/texts.h"
#include "support/hostile_camera.h"
#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;
using namespace std::chrono_literals;

constexpr std::string_view kPlate = "12ب34567";

struct HostileCase {
  std::string name;
  std::string reply;  // as HostileReplyNamed names it
  bool plate;         // the camera's plate reaches "/live"
  std::string error;  // what the failed polls' warning ends with; empty: the polls succeed
};

class HostileCameraTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCameraTest, TheAgentKeepsServingAndPolling) {
  const auto& c = GetParam();
  auto reply = kesto::testing::HostileReplyNamed(c.reply, fmt::format(R"({{"plate":"{}"}})", kPlate));
  ASSERT_TRUE(reply.has_value()) << c.reply;
  kesto::testing::HostileCamera camera(*reply);
  kesto::testing::TempDir dir;
  const std::string listen = "127.0.0.1:" + std::to_string(kesto::testing::FreeLoopbackPort());
  boost::json::object doc{
      {"deviceName", "hostile-camera-test"},
      {"listen", listen},
      {"dataDir", "data"},
      {"scale", {{"enabled", false}}},
      {"plate",
       {{"mode", "poll"}, {"pollUrl", camera.Url()}, {"pollIntervalMs", 200}, {"plateField", "plate"}}}};
  kesto::testing::WriteFile(dir / "config.json", boost::json::serialize(doc));
  kesto::testing::AgentProcess agent(dir.path(),
                                                {"-config", (dir / "config.json").string(), "run"});

  // The third request arrives only after two polls have ended, however they ended.
  ASSERT_TRUE(
      kesto::testing::WaitUntil([&] { return camera.requests() >= 3 || !agent.Running(); }, 30s));
  ASSERT_TRUE(agent.Running()) << agent.err();
  EXPECT_GE(camera.requests(), 3);

  base::http::Client client(base::http::ClientOptions{2000ms, 1 << 20, 1 << 20});
  namespace net = boost::asio;
  net::io_context io;
  const std::string live_url = "http://" + listen + "/live";  // outlives the exchange, which keeps a view
  auto f = net::co_spawn(io, client.Get(live_url), net::use_future);
  io.run();
  auto r = f.get();
  ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << agent.err();
  ASSERT_EQ(r->status, 200u);
  auto live = boost::json::parse(r->body).as_object();
  EXPECT_EQ(live.at("plateHealth").as_string(), c.error.empty() ? kHealthActive : kHealthError) << r->body;
  if (c.plate) {
    ASSERT_TRUE(live.at("plate").is_object()) << r->body;
    EXPECT_EQ(live.at("plate").at("raw").as_string(), kPlate);
  } else {
    EXPECT_TRUE(live.at("plate").is_null()) << r->body;
  }
  const std::string err = agent.err();
  if (c.error.empty()) {
    EXPECT_EQ(err.find("plate poll failed"), std::string::npos) << err;
  } else {
    const std::string line =
        fmt::format(R"(msg="plate poll failed" err="poll request failed: read from {}: {}")",
                    "127.0.0.1:" + std::to_string(camera.port()), c.error);
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(), 0) << agent.err();
}

const std::string kTooLong = "header limit exceeded";

INSTANTIATE_TEST_SUITE_P(Replies, HostileCameraTest,
                         ::testing::ValuesIn(std::vector<HostileCase>{
                             {"plain", "plain", true, ""},
                             {"small_trailer", "trailer:100", true, ""},
                             {"trailer_of_65533", "trailer:65533", false, kTooLong},
                             {"trailer_of_65534", "trailer:65534", false, kTooLong},
                             {"trailer_of_64_kib", "trailer:65536", false, kTooLong},
                             {"trailer_of_1_mib", "trailer:1048576", false, kTooLong},
                             {"endless_one_byte_chunks", "endless-chunks", true, ""},
                             {"endless_chunk_size_line", "endless-chunk-size", false, kTooLong},
                             {"continue_before_the_answer", "continue", true, ""},
                             {"endless_continue", "endless-continue", false, kTooLong},
                             {"header_of_70000", "header:70000", false, kTooLong},
                             {"endless_headers", "endless-headers", false, kTooLong},
                             {"status_line_of_70000", "status:70000", false, kTooLong},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::plate
