// The simulators against the real agent program: frames of every format reach "/live" as weights and
// stability, and the camera simulator's plates reach it with growing sequence numbers.
#include "sim/commands.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/http_client.h"
#include "support/agent_process.h"
#include "support/test_support.h"

namespace kesto::sim {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using kesto::testing::AgentProcess;
using kesto::testing::WaitUntil;

constexpr std::string_view kToken = "sim-test-token-0123456789";

// A loopback port that was free a moment ago.
std::string FreeAddr() {
  net::io_context io;
  tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

void WriteConfig(const std::filesystem::path& path, const std::string& listen, const std::string& scale_addr,
                 const std::string& preset, const std::string& push_addr) {
  boost::json::object scale{{"enabled", !scale_addr.empty()},
                            {"name", "sim"},
                            {"transport", "tcp"},
                            {"tcpAddr", scale_addr},
                            {"profile", {{"name", preset}}}};
  boost::json::object plate{
      {"mode", push_addr.empty() ? "off" : "push"}, {"listen", push_addr}, {"token", kToken}};
  if (push_addr.empty()) plate.erase("listen");
  boost::json::object doc{{"deviceName", "sim-test"},
                          {"listen", listen},
                          {"dataDir", "data"},
                          {"scale", scale},
                          {"plate", plate}};
  kesto::testing::WriteFile(path, boost::json::serialize(doc));
}

// The agent's live record, or null when it does not answer.
boost::json::value Live(const std::string& listen) {
  base::http::Client client(base::http::ClientOptions{1000ms, 1 << 20, 1 << 20});
  net::io_context io;
  const std::string url = "http://" + listen + "/live";  // outlives the exchange, which starts later
  auto f = net::co_spawn(io, client.Get(url), net::use_future);
  io.run();
  auto r = f.get();
  if (!r || r->status != 200) return nullptr;
  boost::system::error_code ec;
  auto v = boost::json::parse(r->body, ec);
  return ec ? boost::json::value(nullptr) : v;
}

struct FormatCase {
  std::string format;
  std::string preset;
};

void PrintTo(const FormatCase& row, std::ostream* os) { *os << row.format; }

class SimScaleAgainstAgent : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SimScaleAgainstAgent, FramesReachTheLiveRecord) {
  kesto::testing::TempDir dir;
  const std::string sim_addr = FreeAddr(), listen = FreeAddr();
  AgentProcess sim(dir.path(), {"sim-scale", "-listen", sim_addr, "-format", GetParam().format, "-speed", "2",
                                "-hz", "20"});
  ASSERT_TRUE(WaitUntil([&] {
    return sim.err().find("scale-sim listening on " + sim_addr) != std::string::npos;
  })) << sim.err();
  WriteConfig(dir / "config.json", listen, sim_addr, GetParam().preset, "");
  AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string(), "run"});

  // Within a few cycles of 11.5 s the holds at 13,000 and 33,000 kg show as stable, the ramps as not.
  std::set<std::pair<std::int64_t, bool>> seen;
  bool done = WaitUntil(
      [&] {
        auto v = Live(listen);
        if (!v.is_object()) return false;
        const auto& scale = v.at("scale").as_object();
        if (!scale.at("weightKg").is_int64()) return false;
        EXPECT_EQ(scale.at("parseErrors").as_int64(), 0) << boost::json::serialize(v);
        std::int64_t kg = scale.at("weightKg").as_int64();
        bool stable = scale.at("stable").as_bool();
        // Status frames carry the indicator's own flag; from weights alone the agent may call the end of
        // a ramp stable within its tolerance.
        const std::int64_t slack = GetParam().format == "status_kg" ? 0 : 30;
        if (stable) {
          EXPECT_TRUE(std::abs(kg) <= slack || std::abs(kg - 13000) <= slack || std::abs(kg - 33000) <= slack)
              << boost::json::serialize(v);
        }
        seen.insert({kg, stable});
        return seen.count({13000, true}) && seen.count({33000, true}) &&
               std::any_of(seen.begin(), seen.end(), [](const auto& s) { return !s.second; });
      },
      35s);
  EXPECT_TRUE(done) << ::testing::PrintToString(seen) << agent.err();
  agent.Signal(SIGINT);
  sim.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(), 0);
  EXPECT_EQ(sim.Wait(), 0) << sim.err();
}

INSTANTIATE_TEST_SUITE_P(Formats, SimScaleAgainstAgent,
                         ::testing::ValuesIn(std::vector<FormatCase>{
                             {"status_kg", "generic_status_kg"},
                             {"kg", "generic_kg"},
                             {"ton", "generic_ton"},
                             {"stx", "stx_fixed"},
                         }),
                         [](const auto& row) { return row.param.format; });

TEST(SimPlateAgainstAgent, SightingsReachTheLiveRecordInOrder) {
  kesto::testing::TempDir dir;
  const std::string listen = FreeAddr(), push = FreeAddr();
  WriteConfig(dir / "config.json", listen, "", "generic_kg", push);
  AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string(), "run"});
  ASSERT_TRUE(WaitUntil([&] { return Live(listen).is_object(); })) << agent.err() << agent.out();
  AgentProcess cam(
      dir.path(), {"sim-plate", "-url", "http://" + push + "/plate", "-token", std::string(kToken), "-plates",
                   "11A111,22B222", "-every", "400ms", "-camera", "yard"});
  std::vector<std::pair<std::int64_t, std::string>> plates;
  bool done = WaitUntil(
      [&] {
        auto v = Live(listen);
        if (!v.is_object() || !v.at("plate").is_object()) return false;
        const auto& p = v.at("plate").as_object();
        std::int64_t seq = p.at("seq").as_int64();
        if (plates.empty() || plates.back().first != seq)
          plates.emplace_back(seq, p.at("raw").as_string().c_str());
        EXPECT_EQ(p.at("camera").as_string(), "yard");
        EXPECT_EQ(p.at("confidence").to_number<double>(), 93.0);
        return plates.size() >= 4;
      },
      20s);
  ASSERT_TRUE(done) << cam.err() << agent.err();
  // The two plates take turns, one sighting each: a poll that comes late may miss sightings between
  // two it sees, and the plate has changed exactly when an odd number of sightings lie between them.
  for (std::size_t i = 1; i < plates.size(); ++i) {
    const std::int64_t step = plates[i].first - plates[i - 1].first;
    EXPECT_GT(step, 0);
    EXPECT_EQ(plates[i].second != plates[i - 1].second, step % 2 == 1)
        << plates[i - 1].first << " " << plates[i - 1].second << " then " << plates[i].first << " "
        << plates[i].second;
  }
  cam.Signal(SIGINT);
  EXPECT_EQ(cam.Wait(), 0);
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(), 0);
}

TEST(SimulatorCommands, RefusalsExitWithCodeOne) {
  kesto::testing::TempDir dir;
  AgentProcess scale(dir.path(), {"sim-scale", "-format", "KG"});
  EXPECT_EQ(scale.Wait(), 1);
  EXPECT_EQ(scale.err(), "error: unknown format \"KG\" (status_kg|kg|ton|stx)\n");
  AgentProcess plate(dir.path(), {"sim-plate"});
  EXPECT_EQ(plate.Wait(), 1);
  EXPECT_EQ(plate.err(), "error: -token is required\n");
}

}  // namespace
}  // namespace kesto::sim
