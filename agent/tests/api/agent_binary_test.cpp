// The real agent program on a free loopback port, spoken to over HTTP by Beast's client and by curl.
#include "api/server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/guard.h"
#include "api/harness.h"
#include "api/texts.h"
#include "api/wire.h"
#include "base/json_write.h"
#include "base/scale_health.h"
#include "config/config.h"
#include "support/test_support.h"

#ifdef KESTO_AGENT_BIN
#include "support/agent_process.h"

namespace kesto::api {
namespace {

using kesto::testing::AgentProcess;
using testing::Exchange;
using testing::Indicator;
using testing::Reply;
using testing::WaitFor;
namespace net = boost::asio;

unsigned short FreePort() { return kesto::testing::FreeLoopbackPort(); }

constexpr std::string_view kToken = "token-of-the-test-0123456789";
constexpr std::string_view kPollUrl = "http://admin:pass-of-the-test@192.0.2.9/anpr?key=key-of-the-test#x";

// One agent program with a loopback indicator, its configuration file in a folder of its own.
class Agent {
 public:
  explicit Agent(const std::string& device) : port_(FreePort()), indicator_(ioc_) {
    thread_ = std::thread([this] { ioc_.run(); });
    boost::json::object cfg{
        {"deviceName", device},
        {"listen", "127.0.0.1:" + std::to_string(port_)},
        {"scale", {{"name", "Scale 1"}, {"transport", "tcp"}, {"tcpAddr", indicator_.address()}}},
        {"plate", {{"mode", "off"}, {"token", kToken}, {"pollUrl", kPollUrl}}},
    };
    kesto::testing::WriteFile(path(), base::WriteJson(cfg, 2));
    process_.emplace(dir_.path(), std::vector<std::string>{"-config", path().string(), "run"});
    ready_ = WaitFor([this] { return Get("/live").status == 200; }, std::chrono::seconds(15)) &&
             WaitFor([this] { return indicator_.connected(); });
  }
  ~Agent() {
    process_.reset();
    indicator_.Close();
    work_.reset();
    thread_.join();
  }

  std::filesystem::path path() const { return dir_ / "config.json"; }
  Reply Do(Exchange ex) {
    if (ex.host == "127.0.0.1") ex.host += ":" + std::to_string(port_);
    return testing::Send(port_, ex);
  }
  Reply Get(const std::string& target) {
    Exchange ex;
    ex.target = target;
    return Do(ex);
  }
  Reply Post(const std::string& target, std::string body) {
    Exchange ex;
    ex.method = "POST";
    ex.target = target;
    ex.body = std::move(body);
    return Do(ex);
  }
  // Sends bytes ending in one frame; returns the weight of "/live" once the frame was taken.
  boost::json::value FeedAndRead(const std::string& bytes) {
    const auto count = [&] { return boost::json::parse(Get("/sniff").body).at("frames").as_array().size(); };
    const auto before = count();
    indicator_.Send(bytes);
    WaitFor([&] { return count() > before; });
    return boost::json::parse(Get("/live").body).at("scale").at("weightKg");
  }

  kesto::testing::TempDir dir_;
  unsigned short port_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_{ioc_.get_executor()};
  Indicator indicator_;
  std::thread thread_;
  std::optional<AgentProcess> process_;
  bool ready_ = false;
};

Exchange Ex(std::string method, std::string target, std::string host, std::string origin = "") {
  Exchange e;
  e.method = std::move(method);
  e.target = std::move(target);
  e.host = std::move(host);
  e.origin = std::move(origin);
  return e;
}

TEST(AgentBinaryTest, GuardsEveryRequest) {
  Agent agent("kesto-baskool-app");
  ASSERT_TRUE(agent.ready_) << agent.process_->err();
  struct Row {
    std::string name;
    Exchange ex;
    unsigned status;
    std::string body;
    std::string header, value;
  };
  std::vector<Row> rows = {
      {"dns_rebinding", Ex("GET", "/live", "rebind.attacker.example:" + std::to_string(agent.port_)), 403,
       "host not allowed\n", "Content-Type", "text/plain; charset=utf-8"},
      {"lan_host", Ex("GET", "/config", "192.168.1.5"), 403, "host not allowed\n", "X-Content-Type-Options",
       "nosniff"},
      {"foreign_origin", Ex("GET", "/live", "127.0.0.1", "http://evil.example"), 403, "origin not allowed\n",
       "", ""},
      {"preflight", Ex("OPTIONS", "/profile", "localhost", "velmora://app.localhost"), 204, "",
       "Access-Control-Max-Age", "600"},
      {"options_no_origin", Ex("OPTIONS", "/x", "127.0.0.1"), 204, "", "", ""},
      {"unknown_path", Ex("GET", "/live/", "127.0.0.1"), 404, "404 page not found\n", "", ""},
      {"head", Ex("HEAD", "/live", "127.0.0.1"), 405, "", "Allow", "GET"},
      {"get_on_post_route", Ex("GET", "/profile", "127.0.0.1"), 405, "method not allowed\n", "Allow", "POST"},
  };
  // Every origin of the desktop program's pages and of development is let through.
  for (const auto origin : kAllowedOrigins)
    rows.push_back({"origin " + std::string(origin), Ex("GET", "/live", "127.0.0.1", std::string(origin)),
                    200, "", "Access-Control-Allow-Origin", std::string(origin)});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply r = agent.Do(row.ex);
    EXPECT_EQ(r.status, row.status) << r.error;
    if (!row.body.empty() || row.status == 204) {
      EXPECT_EQ(r.body, row.body);
    }
    if (!row.header.empty()) {
      EXPECT_EQ(r.Header(row.header), row.value);
    }
  }
}

TEST(AgentBinaryTest, AnswersEveryRouteInItsKeyOrder) {
  Agent agent("kesto-baskool-app");
  ASSERT_TRUE(agent.ready_) << agent.process_->err();
  EXPECT_EQ(agent.FeedAndRead("\r\n+001234 kg\r\n"), 1234);

  // The live record with its times taken out.
  const std::string live = std::regex_replace(agent.Get("/live").body,
                                              std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"), "T");
  EXPECT_EQ(live,
            R"({"deviceName":"kesto-baskool-app","scale":{"name":"Scale 1","connected":true,"weightKg":1234,)"
            R"("stable":false,"lastAt":"T","rawFrame":"+001234 kg","health":")" +
                std::string(base::kHealthConnected) + R"(","parseErrors":0},"plate":null,"plateHealth":")" +
                std::string(kPlateReaderOff) + R"(","now":"T","agentVersion":"0.1.0"})" + "\n");

  const std::string sniff = std::regex_replace(agent.Get("/sniff").body,
                                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"), "T");
  EXPECT_EQ(sniff,
            R"({"frames":[{"at":"T","ascii":"+001234 kg","hex":"2b303031323334206b670d0a","parsed":true,)"
            R"("err":""}]})"
            "\n");
  EXPECT_EQ(agent.Get("/presets").body, base::WriteJson(PresetsJson()));
  const auto ports = boost::json::parse(agent.Get("/ports").body);
  EXPECT_TRUE(ports.at("ports").is_array());

  const Reply config = agent.Get("/config");
  EXPECT_EQ(config.Header("Content-Type"), "application/json");
  EXPECT_EQ(config.body.find(kToken), std::string::npos);
  EXPECT_EQ(config.body.find("pass-of-the-test"), std::string::npos);
  EXPECT_EQ(config.body.find("key-of-the-test"), std::string::npos);
  const auto plate = boost::json::parse(config.body).at("plate");
  EXPECT_EQ(plate.at("token"), "********");
  EXPECT_EQ(plate.at("pollUrl"), "http://********@192.0.2.9/anpr?key=********");
  EXPECT_EQ(config.body.rfind(R"({"deviceName":"kesto-baskool-app","listen":"127.0.0.1:)", 0), 0u);
}

TEST(AgentBinaryTest, TriesEveryPresetAndRefusesBadProfiles) {
  Agent agent("kesto-baskool-app");
  ASSERT_TRUE(agent.ready_) << agent.process_->err();
  struct Row {
    std::string preset, raw;
    std::string reply;
  };
  const std::vector<Row> rows = {
      {"generic_kg", R"(12 kg\r\n)", R"({"err":"","ok":true,"stable":false,"weightKg":12})"},
      {"generic_status_kg", R"(ST,GS,+0012340kg\r\n)",
       R"({"err":"","ok":true,"stable":true,"weightKg":12340})"},
      {"generic_ton", R"(2.5t\r\n)", R"({"err":"","ok":true,"stable":false,"weightKg":2500})"},
      {"stx_fixed", R"(\x02001500\x03)", R"({"err":"","ok":true,"stable":false,"weightKg":1500})"},
  };
  const auto presets = scale::Presets();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.preset);
    boost::json::object body{{"raw", row.raw}, {"profile", scale::ProfileToJson(presets.at(row.preset))}};
    EXPECT_EQ(agent.Post("/test-parse", base::WriteJson(body)).body, row.reply + "\n");
  }
  scale::Profile bad = presets.at("generic_kg");
  bad.frameRegex = R"(^(?P<x>\d+)$)";
  boost::json::object body{{"raw", "12"}, {"profile", scale::ProfileToJson(bad)}};
  const auto r = boost::json::parse(agent.Post("/test-parse", base::WriteJson(body)).body);
  EXPECT_EQ(r.at("ok"), false);
  EXPECT_NE(r.at("err").as_string(), "");
}

TEST(AgentBinaryTest, ProfileChangeRewritesTheFileAndSwitchesTheReader) {
  Agent agent("kesto-baskool-app");
  ASSERT_TRUE(agent.ready_) << agent.process_->err();
  EXPECT_EQ(agent.FeedAndRead("\r\n1.5\r\n"), 2);

  const std::string before = kesto::testing::ReadFile(agent.path());
  const Reply refused = agent.Post("/profile", R"({"profile":{"name":"generic_ton","multiplier":0}})");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(kesto::testing::ReadFile(agent.path()), before);
  EXPECT_EQ(agent.FeedAndRead("1.5\r\n"), 2);

  const Reply r = agent.Post("/profile", R"({"profile":{"name":"generic_ton"}})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  auto saved = config::Load(agent.path());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->scale.profile, scale::Presets().at("generic_ton"));
  EXPECT_EQ(saved->plate.token, kToken);  // the saved file keeps the secrets the masked view hides
  EXPECT_EQ(agent.FeedAndRead("\r\n1.5\r\n"), 1500);
}

TEST(AgentBinaryTest, StopsRemotelyOnlyWhenTheDesktopProgramStartedIt) {
  {
    Agent foreign("weighbridge-service");
    ASSERT_TRUE(foreign.ready_) << foreign.process_->err();
    const Reply r = foreign.Post("/shutdown", "");
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body, "{\"err\":\"" + std::string(kShutdownRefused) + "\",\"ok\":false}\n");
    EXPECT_EQ(foreign.process_->Wait(std::chrono::milliseconds(500)), -1);  // still running
    EXPECT_EQ(foreign.Get("/live").status, 200u);
  }
  Agent own("kesto-baskool-app-demo");
  ASSERT_TRUE(own.ready_) << own.process_->err();
  const Reply r = own.Post("/shutdown", "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(own.process_->Wait(std::chrono::seconds(6)), 0) << own.process_->err();
  EXPECT_NE(own.Get("/live").status, 200u);
}

TEST(AgentBinaryTest, AnswersCurlAsTheScriptExpects) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  Agent agent("kesto-baskool-app");
  ASSERT_TRUE(agent.ready_) << agent.process_->err();
  const std::string script = (std::filesystem::path(KESTO_AGENT_TESTS_DIR) / "api" / "curl_check.sh").string();
  const std::string cmd = "sh " + script + " " + std::to_string(agent.port_) + " > " +
                          (agent.dir_ / "curl.log").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << kesto::testing::ReadFile(agent.dir_ / "curl.log");
  EXPECT_EQ(agent.process_->Wait(std::chrono::seconds(6)), 0);  // the script ends with a remote stop
}

}  // namespace
}  // namespace kesto::api

#endif  // KESTO_AGENT_BIN
