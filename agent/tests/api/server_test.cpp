#include "api/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/body.h"
#include "api/harness.h"
#include "api/texts.h"
#include "base/json_write.h"
#include "base/scale_health.h"
#include "scale/profile_texts.h"
#include "scale/tcp_link.h"
#include "support/test_support.h"

namespace kesto::api {
namespace {

using kesto::testing::PrintTo;

using testing::Exchange;
using testing::Indicator;
using testing::Reply;
using testing::Send;
using testing::WaitFor;
namespace net = boost::asio;

Exchange Ex(std::string method, std::string target, std::string host = "127.0.0.1", std::string origin = "",
            std::string body = "") {
  Exchange e;
  e.method = std::move(method);
  e.target = std::move(target);
  e.host = std::move(host);
  e.origin = std::move(origin);
  e.body = std::move(body);
  return e;
}

// 2026-11-18T18:27:50.120Z
const auto kWall = std::chrono::system_clock::time_point(std::chrono::milliseconds(1795026470120));
constexpr std::string_view kNow = "2026-11-18T18:27:50.120Z";

// A running interface: its own io_context on two threads, the live record, optionally a reader fed
// by an Indicator, and a log that the test reads.
class Harness {
 public:
  explicit Harness(config::Config cfg, bool with_reader, std::string cfg_path = {})
      : clock_(kWall),
        log_(base::LogLevel::kDebug,
             [this](std::string_view line) {
               std::lock_guard lock(log_mu_);
               log_text_ += line;
             }),
        state_(cfg.deviceName, cfg.scale.name, std::chrono::milliseconds(cfg.scale.staleAfterMs), clock_),
        ctx_(base::Context::Background()) {
    cfg_path_ = cfg_path.empty() ? (dir_ / "config.json") : std::filesystem::path(cfg_path);
    if (with_reader) {
      indicator_.emplace(ioc_);
      cfg.scale.transport = "tcp";
      cfg.scale.tcpAddr = indicator_->address();
      scale::ReaderSettings settings;
      settings.profile = cfg.scale.profile;
      auto r = scale::Reader::New(scale::NewTCPTransport(cfg.scale.tcpAddr), state_, log_, settings, clock_);
      EXPECT_TRUE(r) << r.error().message;
      reader_ = std::move(*r);
      reader_->SetBackoff(std::chrono::milliseconds(20), std::chrono::milliseconds(50));
      net::co_spawn(net::make_strand(ioc_), reader_->Run(ctx_), net::detached);
    }
    if (!cfg_path.empty() || std::filesystem::exists(cfg_path_.parent_path())) {
      auto saved = config::Save(cfg_path_, cfg);
      (void)saved;
    }
    server_ = std::make_unique<Server>(state_, reader_.get(), cfg, cfg_path_.string(), log_, clock_);
    server_->SetShutdown([this] {
      stops_++;
      ctx_->Cancel();
    });
    net::co_spawn(ioc_, server_->Serve(ctx_, listen_), [this](std::exception_ptr e, base::Result<void> r) {
      std::lock_guard lock(done_mu_);
      served_ = e ? base::Result<void>(base::MakeError("exception")) : r;
    });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    EXPECT_TRUE(WaitFor([this] { return server_->local_endpoint().port() != 0 || done(); }));
    port_ = server_->local_endpoint().port();
    if (indicator_) {
      EXPECT_TRUE(WaitFor([this] { return indicator_->connected(); }));
    }
  }

  ~Harness() {
    ctx_->Cancel();
    WaitFor([this] { return done(); });
    if (indicator_) indicator_->Close();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  Reply Do(Exchange ex) { return Send(port_, ex); }
  Reply Get(const std::string& target) { return Do(Ex("GET", target)); }
  Reply Post(const std::string& target, std::string body) {
    return Do(Ex("POST", target, "127.0.0.1", "", std::move(body)));
  }

  bool done() {
    std::lock_guard lock(done_mu_);
    return served_.has_value();
  }
  std::optional<base::Result<void>> served() {
    std::lock_guard lock(done_mu_);
    return served_;
  }
  std::string log() {
    std::lock_guard lock(log_mu_);
    return log_text_;
  }
  // Sends bytes that end in one frame and returns the weight once the reader has taken that frame.
  std::optional<std::int64_t> FeedAndRead(const std::string& bytes) {
    const auto frames_before = reader_->Sniff().size();
    indicator_->Send(bytes);
    WaitFor([&] { return reader_->Sniff().size() > frames_before; });
    return state_.Snapshot(clock_.Now()).scale.weight_kg;
  }

  base::ManualClock clock_;
  kesto::testing::TempDir dir_;
  std::filesystem::path cfg_path_;
  std::string listen_ = "127.0.0.1:0";
  base::Logger log_;
  std::mutex log_mu_;
  std::string log_text_;
  live::State state_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_{ioc_.get_executor()};
  base::ContextPtr ctx_;
  std::optional<Indicator> indicator_;
  std::unique_ptr<scale::Reader> reader_;
  std::unique_ptr<Server> server_;
  std::vector<std::thread> threads_;
  std::mutex done_mu_;
  std::optional<base::Result<void>> served_;
  std::atomic<int> stops_{0};
  unsigned short port_ = 0;
};

config::Config BaseConfig(std::string device = "kesto-baskool-app") {
  config::Config c = config::Default();
  c.deviceName = std::move(device);
  c.scale.enabled = false;
  c.scale.name = "Scale 1";
  c.plate.mode = "off";
  return c;
}

config::Config ReaderConfig() {
  config::Config c = BaseConfig();
  c.scale.enabled = true;
  c.scale.transport = "tcp";
  c.scale.tcpAddr = "127.0.0.1:1";  // replaced by the harness's indicator
  return c;
}

std::string S(std::string_view v) { return std::string(v); }

// ---- The guard ----

struct GuardCase {
  std::string name;
  Exchange ex;
  unsigned status;
  std::string body;
  std::map<std::string, std::string> headers;  // "" means the header must be absent
};

// One interface serves every row.
class GuardTest : public ::testing::TestWithParam<GuardCase> {
 protected:
  static void SetUpTestSuite() { harness_ = std::make_unique<Harness>(BaseConfig(), false); }
  static void TearDownTestSuite() { harness_.reset(); }
  static inline std::unique_ptr<Harness> harness_;
};

TEST_P(GuardTest, AnswersEveryRowOfTheGuard) {
  const auto& c = GetParam();
  const Reply r = harness_->Do(c.ex);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, c.status);
  if (!c.body.empty()) {
    EXPECT_EQ(r.body, c.body);
  }
  for (const auto& [name, value] : c.headers) {
    if (value.empty()) {
      EXPECT_FALSE(r.HasHeader(name)) << name;
    } else {
      EXPECT_EQ(r.Header(name), value) << name;
    }
  }
}

const std::map<std::string, std::string> kPlain = {{"Content-Type", "text/plain; charset=utf-8"},
                                                   {"X-Content-Type-Options", "nosniff"}};
std::map<std::string, std::string> With(std::map<std::string, std::string> a,
                                        const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}
const std::map<std::string, std::string> kNoCors = {
    {"Access-Control-Allow-Origin", ""}, {"Access-Control-Allow-Methods", ""}, {"Vary", ""}};

INSTANTIATE_TEST_SUITE_P(
    Rows, GuardTest,
    ::testing::ValuesIn(std::vector<GuardCase>{
        {"rebinding_host_refused", Ex("GET", "/live", "attacker.example:7790"), 403, "host not allowed\n",
         kPlain},
        {"lan_host_refused", Ex("GET", "/live", "192.168.1.5"), 403, "host not allowed\n", kPlain},
        {"missing_host_refused", Ex("GET", "/live", ""), 403, "host not allowed\n", kPlain},
        {"other_port_allowed",
         Ex("GET", "/live", "127.0.0.1:9999"),
         200,
         "",
         {{"Content-Type", "application/json"}}},
        {"localhost_allowed", Ex("GET", "/live", "localhost:7790"), 200, "", {{"Cache-Control", "no-store"}}},
        {"foreign_origin_refused", Ex("GET", "/live", "127.0.0.1", "http://evil.example"), 403,
         "origin not allowed\n", kPlain},
        {"null_origin_refused", Ex("GET", "/live", "127.0.0.1", "null"), 403, "origin not allowed\n", kPlain},
        {"desktop_origin_gets_cors",
         Ex("GET", "/live", "127.0.0.1", "velmora://app.localhost"),
         200,
         "",
         {{"Access-Control-Allow-Origin", "velmora://app.localhost"},
          {"Vary", "Origin"},
          {"Access-Control-Allow-Methods", ""}}},
        {"preflight_any_path",
         Ex("OPTIONS", "/no-such-path", "127.0.0.1", "http://localhost:4410"),
         204,
         "",
         {{"Access-Control-Allow-Origin", "http://localhost:4410"},
          {"Vary", "Origin"},
          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type"},
          {"Access-Control-Max-Age", "600"}}},
        {"preflight_refused_origin", Ex("OPTIONS", "/live", "127.0.0.1", "https://localhost:4410"), 403,
         "origin not allowed\n", kPlain},
        {"options_without_origin", Ex("OPTIONS", "/profile"), 204, "", kNoCors},
        {"unknown_path", Ex("GET", "/nope"), 404, "404 page not found\n", With(kPlain, kNoCors)},
        {"trailing_slash", Ex("GET", "/live/"), 404, "404 page not found\n", kPlain},
        {"path_letter_case", Ex("GET", "/LIVE"), 404, "404 page not found\n", kPlain},
        {"not_found_keeps_cors",
         Ex("GET", "/nope", "127.0.0.1", "https://app.localhost"),
         404,
         "404 page not found\n",
         {{"Access-Control-Allow-Origin", "https://app.localhost"}}},
        {"query_ignored_for_routing", Ex("GET", "/live?x=1"), 200, "", {}},
        {"head_refused", Ex("HEAD", "/live"), 405, "", {{"Allow", "GET"}}},
        {"post_to_get_route", Ex("POST", "/presets"), 405, "method not allowed\n",
         With(kPlain, {{"Allow", "GET"}})},
        {"get_to_post_route", Ex("GET", "/shutdown"), 405, "method not allowed\n", {{"Allow", "POST"}}},
        {"lower_case_method", Ex("get", "/live"), 405, "method not allowed\n", {{"Allow", "GET"}}},
    }),
    [](const auto& row) { return row.param.name; });

// ---- Replies byte for byte ----

TEST(LiveTest, WritesTheRecordInItsKeyOrder) {
  config::Config cfg = BaseConfig();
  Harness h(cfg, false);
  const std::string no_conn = base::kHealthNoConnection;
  EXPECT_EQ(
      h.Get("/live").body,
      R"({"deviceName":"kesto-baskool-app","scale":{"name":"Scale 1","connected":false,"weightKg":null,)"
      R"("stable":false,"lastAt":null,"rawFrame":"","health":")" +
          no_conn + R"(","parseErrors":0},"plate":null,"plateHealth":")" + S(kPlateReaderOff) +
          R"(","now":")" + S(kNow) + R"(","agentVersion":"0.1.0"})" + "\n");

  h.state_.SetScaleConnected(true, base::kHealthConnected);
  h.state_.PutReading(12340, true, "ST,GS,+0012340kg<&>", h.clock_.Now());
  h.state_.PutPlate("12ب34567", 87.5, "gate-1", h.clock_.Now(), std::chrono::seconds(20));
  h.server_->SetVersion("9.9.9");
  h.clock_.Advance(std::chrono::milliseconds(5));
  const Reply r = h.Get("/live");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  EXPECT_EQ(
      r.body,
      R"({"deviceName":"kesto-baskool-app","scale":{"name":"Scale 1","connected":true,"weightKg":12340,)"
      R"("stable":true,"lastAt":"2026-11-18T18:27:50.120Z","rawFrame":"ST,GS,+0012340kg\u003c\u0026\u003e",)"
      R"("health":")" +
          S(base::kHealthConnected) +
          R"(","parseErrors":0},"plate":{"raw":"12ب34567","confidence":87.5,"camera":"gate-1",)"
          R"("at":"2026-11-18T18:27:50.120Z","seq":1},"plateHealth":")" +
          S(kPlateReaderOff) + R"(","now":"2026-11-18T18:27:50.125Z","agentVersion":"9.9.9"})" + "\n");
}

// The plate part's numbers and texts as the JSON writer writes them: no confidence as null, a whole
// confidence without a point, escapes in the texts, and the sequence past the first sighting.
TEST(LiveTest, WritesThePlateSightingLikeTheJsonWriter) {
  Harness h(BaseConfig(), false);
  struct Case {
    std::string raw;
    std::optional<double> confidence;
    std::string camera;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"11ب111", std::nullopt, "", R"({"raw":"11ب111","confidence":null,"camera":"","at":")"},
      {"22ب222", 90.0, "gate\t\"2\"", R"({"raw":"22ب222","confidence":90,"camera":"gate\t\"2\"","at":")"},
      {"33ب333", 0.25, "a\\b\x01\xff",
       R"({"raw":"33ب333","confidence":0.25,"camera":"a\\b\u0001\ufffd","at":")"},
  };
  std::int64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    ASSERT_TRUE(h.state_.PutPlate(c.raw, c.confidence, c.camera, h.clock_.Now(), std::chrono::seconds(20)));
    ++seq;
    const std::string body = h.Get("/live").body;
    const std::string want = R"("plate":)" + c.want + S(kNow) + R"(","seq":)" + std::to_string(seq) + "}";
    EXPECT_NE(body.find(want), std::string::npos) << body;
  }
}

TEST(LiveTest, PlateHealthFollowsThePlateMode) {
  config::Config cfg = BaseConfig();
  cfg.plate.mode = "poll";
  cfg.plate.pollUrl = "http://127.0.0.1:1/x";
  cfg.plate.plateField = "plate";
  Harness h(cfg, false);
  auto health = [&] { return boost::json::parse(h.Get("/live").body).at("plateHealth").as_string(); };
  EXPECT_EQ(health(), kPlateReaderOn);  // nobody has reported yet
  const std::string error_text = "reader error text";
  h.state_.SetPlateHealth(error_text);
  EXPECT_EQ(health(), error_text);
}

TEST(PresetsTest, WritesTheFourPresetsSortedWithEscapes) {
  Harness h(BaseConfig(), false);
  const std::string kg =
      R"({"name":"generic_kg","terminator":"\\r\\n",)"
      R"("frameRegex":"^\\s*(?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*(?i:kg)?\\s*$",)"
      R"("stableValue":"","multiplier":1,"decimals":0,"stableCount":5,"stableToleranceKg":10,)"
      R"("stableWindowMs":1500})";
  const std::string status = R"({"name":"generic_status_kg","terminator":"\\r\\n",)"
                             R"("frameRegex":"(?i)^\\s*(?P\u003cs\u003eST|US),\\s*(?:GS|NT),\\s*)"
                             R"((?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*kg\\s*$",)"
                             R"("stableValue":"ST","multiplier":1,"decimals":0,"stableCount":5,)"
                             R"("stableToleranceKg":10,"stableWindowMs":1500})";
  const std::string ton = R"({"name":"generic_ton","terminator":"\\r\\n",)"
                          R"("frameRegex":"^\\s*(?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*(?i:t)?\\s*$",)"
                          R"("stableValue":"","multiplier":1000,"decimals":0,"stableCount":5,)"
                          R"("stableToleranceKg":10,"stableWindowMs":1500})";
  const std::string stx = R"({"name":"stx_fixed","terminator":"\\x03",)"
                          R"("frameRegex":"^\\s*(?P\u003cw\u003e[+-]?\\d{6,8})\\s*$",)"
                          R"("stableValue":"","multiplier":1,"decimals":0,"stableCount":5,)"
                          R"("stableToleranceKg":10,"stableWindowMs":1500})";
  EXPECT_EQ(h.Get("/presets").body, R"({"presets":{"generic_kg":)" + kg + R"(,"generic_status_kg":)" +
                                        status + R"(,"generic_ton":)" + ton + R"(,"stx_fixed":)" + stx +
                                        "}}\n");
}

TEST(SniffTest, ListsTheReadersFramesOldestFirst) {
  Harness h(ReaderConfig(), true);
  EXPECT_EQ(h.Get("/sniff").body, "{\"frames\":[]}\n");
  h.indicator_->Send(
      "\r\n\x02"
      "1234\r\nabc\r\n");
  ASSERT_TRUE(WaitFor([&] { return h.reader_->Sniff().size() == 2; }));
  EXPECT_EQ(
      h.Get("/sniff").body,
      R"({"frames":[{"at":"2026-11-18T18:27:50.120Z","ascii":".1234","hex":"02313233340d0a","parsed":true,)"
      R"("err":""},{"at":"2026-11-18T18:27:50.120Z","ascii":"abc","hex":"6162630d0a","parsed":false,)"
      R"("err":"frame does not match profile: \"abc\""}]})"
      "\n");
}

TEST(SniffTest, DisabledScaleGivesAnEmptyList) {
  Harness h(BaseConfig(), false);
  EXPECT_EQ(h.Get("/sniff").body, "{\"frames\":[]}\n");
}

TEST(PortsTest, AlwaysListsAnArray) {
  Harness h(BaseConfig(), false);
  const Reply r = h.Get("/ports");
  EXPECT_EQ(r.status, 200u);
  const auto v = boost::json::parse(r.body);
  ASSERT_TRUE(v.at("ports").is_array());
  EXPECT_FALSE(v.as_object().contains("err"));
  EXPECT_EQ(r.body.back(), '\n');
}

// ---- /config ----

struct MaskRow {
  std::string name;
  std::string token;
  std::string poll_url;
  std::string shown_token;
  std::string shown_url;
};

class ConfigMaskTest : public ::testing::TestWithParam<MaskRow> {};

TEST_P(ConfigMaskTest, ShowsTheConfigurationWithSecretsMasked) {
  config::Config cfg = BaseConfig();
  cfg.plate.token = GetParam().token;
  cfg.plate.pollUrl = GetParam().poll_url;
  cfg.plate.letterMap = std::map<std::string, std::string>{{"b", "B"}, {"a", "A"}};
  Harness h(cfg, false);
  const Reply r = h.Get("/config");
  ASSERT_EQ(r.status, 200u);
  config::Config shown = cfg;
  shown.plate.token = GetParam().shown_token;
  shown.plate.pollUrl = GetParam().shown_url;
  EXPECT_EQ(r.body, base::WriteJson(config::ConfigToJson(shown)));
  EXPECT_EQ(r.body.find(R"({"deviceName":"kesto-baskool-app","listen":"127.0.0.1:7790","dataDir":"data",)"),
            0u)
      << r.body;
  // Nothing of a secret leaks.
  if (!GetParam().token.empty()) {
    EXPECT_EQ(r.body.find(GetParam().token), std::string::npos);
  }
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Secrets, ConfigMaskTest,
                         ::testing::ValuesIn(std::vector<MaskRow>{
                             {"nothing_to_mask", "", "", "", ""},
                             {"token_masked", "0123456789abcdef-token", "", "********", ""},
                             {"poll_url_masked", "", "http://user:secret@cam.local/anpr?a=1&b#secret", "",
                              "http://********@cam.local/anpr?a=********&b=********"},
                             {"unparsable_url_hidden", "", "http://cam/ secret", "", "********"},
                         }),
                         [](const auto& row) { return row.param.name; });

// ---- /test-parse over HTTP ----

std::string TrialBody(const std::string& preset, const std::string& raw) {
  boost::json::object o{{"raw", raw}, {"profile", scale::ProfileToJson(scale::Presets().at(preset))}};
  return base::WriteJson(o);
}

TEST(TestParseRouteTest, AnswersTheTrialOrTheBodyError) {
  Harness h(BaseConfig(), false);
  struct Row {
    std::string name;
    std::string body;
    unsigned status;
    std::string reply;
  };
  const std::vector<Row> rows = {
      {"status_preset", TrialBody("generic_status_kg", R"(ST,GS,+0012340kg\r\n)"), 200,
       R"({"err":"","ok":true,"stable":true,"weightKg":12340})"
       "\n"},
      {"kg_preset", TrialBody("generic_kg", "  -500 kg"), 200,
       R"({"err":"","ok":true,"stable":false,"weightKg":-500})"
       "\n"},
      {"ton_preset", TrialBody("generic_ton", "1.5t"), 200,
       R"({"err":"","ok":true,"stable":false,"weightKg":1500})"
       "\n"},
      {"stx_preset", TrialBody("stx_fixed", R"(\x02012345\x03)"), 200,
       R"({"err":"","ok":true,"stable":false,"weightKg":12345})"
       "\n"},
      {"no_input", TrialBody("generic_kg", ""), 200,
       R"({"err":"raw or rawHex is required","ok":false,"stable":false,"weightKg":null})"
       "\n"},
      {"bad_profile", R"j({"raw":"12","profile":{"terminator":"\\q","frameRegex":"(?P<w>\\d+)"}})j", 200,
       R"({"err":"unknown escape \\q in \"\\\\q\"","ok":false,"stable":false,"weightKg":null})"
       "\n"},
      {"missing_profile_compiles_nothing", R"({"raw":"12"})", 200,
       R"({"err":"terminator is empty","ok":false,"stable":false,"weightKg":null})"
       "\n"},
      {"two_objects", "{}{}", 400,
       R"({"err":"invalid JSON body: unexpected data after the JSON object","ok":false})"
       "\n"},
      {"wrong_type", R"({"raw":5})", 400, ""},
      {"empty_body", "", 400, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply r = h.Post("/test-parse", row.body);
    EXPECT_EQ(r.status, row.status);
    if (!row.reply.empty()) {
      EXPECT_EQ(r.body, row.reply);
    } else {
      EXPECT_EQ(r.body.rfind(R"({"err":"invalid JSON body: )", 0), 0u) << r.body;
    }
  }
}

// ---- /profile ----

config::Config LoadSaved(const std::filesystem::path& path) {
  auto loaded = config::Load(path);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
  return loaded ? *loaded : config::Config{};
}

TEST(ProfileTest, PresetNameInstallsThePresetSavesAndSwitchesTheReader) {
  Harness h(ReaderConfig(), true);
  EXPECT_EQ(h.FeedAndRead("\r\n1.5\r\n"), 2);  // generic_kg rounds 1.5 kg
  const Reply r = h.Post("/profile", R"({"profile":{"name":"generic_ton"}})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(LoadSaved(h.cfg_path_).scale.profile, scale::Presets().at("generic_ton"));
  EXPECT_EQ(boost::json::parse(h.Get("/config").body)
                .at("scale")
                .at("profile")
                .at("multiplier")
                .to_number<double>(),
            1000);
  // The new framer waits for the next terminator before it cuts a frame.
  EXPECT_EQ(h.FeedAndRead("\r\n1.5\r\n"), 1500);
}

TEST(ProfileTest, GivenKeysAreLaidOverTheCurrentProfile) {
  Harness h(BaseConfig(), false);
  ASSERT_EQ(h.Post("/profile", R"({"profile":{"name":"x","DECIMALS":3}})").status, 200u);
  scale::Profile want = scale::GenericKGProfile();
  want.name = "x";
  want.decimals = 3;
  EXPECT_EQ(LoadSaved(h.cfg_path_).scale.profile, want);
  // A second change starts from the first.
  ASSERT_EQ(h.Post("/profile", R"({"profile":{"stableCount":3}})").status, 200u);
  want.stableCount = 3;
  EXPECT_EQ(LoadSaved(h.cfg_path_).scale.profile, want);
}

struct RefusalRow {
  std::string name;
  std::string body;
  unsigned status;
  std::string err;  // whole text, or its start when `prefix`
  bool prefix;
};

class ProfileRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(ProfileRefusalTest, RefusesAndSavesNothing) {
  Harness h(ReaderConfig(), true);
  const std::string before = kesto::testing::ReadFile(h.cfg_path_);
  ASSERT_FALSE(before.empty());
  const Reply r = h.Post("/profile", GetParam().body);
  EXPECT_EQ(r.status, GetParam().status);
  const auto v = boost::json::parse(r.body);
  EXPECT_EQ(v.at("ok"), false);
  const std::string err(v.at("err").as_string());
  if (GetParam().prefix) {
    EXPECT_EQ(err.rfind(GetParam().err, 0), 0u) << err;
  } else {
    EXPECT_EQ(err, GetParam().err);
  }
  EXPECT_EQ(r.body.rfind("{\"err\":", 0), 0u);
  EXPECT_EQ(kesto::testing::ReadFile(h.cfg_path_), before);
  EXPECT_EQ(h.FeedAndRead("\r\n1.5\r\n"), 2);  // still generic_kg
}

const std::string kCount(scale::kCountOutOfRange);

INSTANTIATE_TEST_SUITE_P(Refusals, ProfileRefusalTest,
                         ::testing::ValuesIn(std::vector<RefusalRow>{
                             {"misspelt_key", R"({"profile":{"name":"generic_ton","decimls":1}})", 400,
                              "invalid profile: json: unknown field \"decimls\"", false},
                             {"wrong_type", R"({"profile":{"decimals":"two"}})", 400,
                              "invalid profile: json: cannot unmarshal", true},
                             {"not_an_object", R"({"profile":5})", 400, "invalid profile: ", true},
                             {"profile_null", R"({"profile":null})", 400, "profile is required", false},
                             {"profile_absent", "{}", 400, "profile is required", false},
                             {"body_null", "null", 400, "profile is required", false},
                             {"extra_top_level_key", R"({"profile":{},"x":1})", 400,
                              "invalid JSON body: json: unknown field \"x\"", false},
                             {"two_objects", R"({"profile":{}} {})", 400,
                              "invalid JSON body: unexpected data after the JSON object", false},
                             {"not_json", "profile=x", 400, "invalid JSON body: json: ", true},
                             // The profile check and the whole configuration's check both report it.
                             {"invalid_profile_reported_twice", R"({"profile":{"stableCount":0}})", 400,
                              kCount + "\n" + kCount, false},
                             {"too_large", R"({"profile":{"name":")" + std::string(65537, 'x') + "\"}}", 413,
                              "request too large", false},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(ProfileTest, DisabledScaleStillValidatesAndSaves) {
  Harness h(BaseConfig(), false);
  const Reply bad = h.Post("/profile", R"({"profile":{"stableCount":0}})");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(std::string(boost::json::parse(bad.body).at("err").as_string()),
            kCount);  // once: scale not examined
  ASSERT_EQ(h.Post("/profile", R"({"profile":{"name":"stx_fixed"}})").status, 200u);
  EXPECT_EQ(LoadSaved(h.cfg_path_).scale.profile, scale::Presets().at("stx_fixed"));
}

TEST(ProfileTest, BodyOfExactlyTheLimitIsRead) {
  Harness h(BaseConfig(), false);
  std::string body = R"({"profile":{"name":"generic_ton"}})";
  body.append(kMaxBodyBytes - body.size(), ' ');
  EXPECT_EQ(h.Post("/profile", body).status, 200u);
  body.push_back(' ');
  const Reply r = h.Post("/profile", body);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "{\"err\":\"request too large\",\"ok\":false}\n");
}

TEST(ProfileTest, FailedSaveRollsTheReaderBackAndKeepsTheConfiguration) {
  Harness h(ReaderConfig(), true, "/nonexistent-folder-of-the-test/config.json");
  const Reply r = h.Post("/profile", R"({"profile":{"name":"generic_ton"}})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(std::string(boost::json::parse(r.body).at("err").as_string()).rfind("saving config failed: ", 0),
            0u);
  EXPECT_EQ(boost::json::parse(h.Get("/config").body).at("scale").at("profile").at("name").as_string(),
            "generic_kg");
  EXPECT_EQ(h.FeedAndRead("\r\n1.5\r\n"), 2);
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder-of-the-test"));
}

// ---- /shutdown ----

struct ShutdownRow {
  std::string name;
  std::string device;
  bool install_stop;
  unsigned status;
  std::string body;
};

class ShutdownTest : public ::testing::TestWithParam<ShutdownRow> {};

TEST_P(ShutdownTest, StopsOnlyTheDesktopProgramsOwnAgent) {
  const auto& c = GetParam();
  Harness h(BaseConfig(c.device), false);
  if (!c.install_stop) h.server_->SetShutdown(nullptr);
  const Reply r = h.Do(Ex("POST", "/shutdown", "127.0.0.1", "", "ignored, not JSON"));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
  if (c.status == 200) {
    ASSERT_TRUE(WaitFor([&] { return h.done(); }, std::chrono::seconds(6)));
    EXPECT_TRUE(*h.served());
    EXPECT_EQ(h.stops_, 1);
    EXPECT_NE(h.log().find("msg=\"shutdown requested by the app\" deviceName=" + c.device), std::string::npos)
        << h.log();
  } else {
    EXPECT_EQ(h.stops_, 0);
    EXPECT_FALSE(h.done());
    EXPECT_EQ(h.Get("/live").status, 200u);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ShutdownTest,
                         ::testing::ValuesIn(std::vector<ShutdownRow>{
                             {"own_agent", "kesto-baskool-app", true, 200, "{\"ok\":true}\n"},
                             {"own_demo_agent", "kesto-baskool-app-demo", true, 200, "{\"ok\":true}\n"},
                             {"foreign_agent", "weighbridge-service", true, 403,
                              "{\"err\":\"" + S(kShutdownRefused) + "\",\"ok\":false}\n"},
                             {"prefix_is_case_sensitive", "Kesto-baskool-app", true, 403,
                              "{\"err\":\"" + S(kShutdownRefused) + "\",\"ok\":false}\n"},
                             {"no_name", "", true, 403,
                              "{\"err\":\"" + S(kShutdownRefused) + "\",\"ok\":false}\n"},
                             {"no_stop_function", "kesto-baskool-app", false, 503,
                              "{\"err\":\"" + S(kShutdownUnavailable) + "\",\"ok\":false}\n"},
                         }),
                         [](const auto& row) { return row.param.name; });

// ---- Serving ----

TEST(ServeTest, AddressInUseIsReturnedAtOnce) {
  net::io_context ioc;
  net::ip::tcp::acceptor taken(ioc, {net::ip::make_address("127.0.0.1"), 0});
  const std::string listen = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  base::ManualClock clock(kWall);
  live::State state("d", "s", std::chrono::seconds(2), clock);
  const base::Logger log = base::Logger::Discard();
  Server server(state, nullptr, BaseConfig(), "", log, clock);
  std::optional<base::Result<void>> got;
  net::co_spawn(ioc, server.Serve(base::Context::Background(), listen),
                [&](std::exception_ptr, base::Result<void> r) { got = r; });
  ioc.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_NE(got->error().message.find("listen"), std::string::npos);
}

TEST(ServeTest, StopClosesIdleKeptAliveConnectionsAtOnce) {
  Harness h(BaseConfig(), false);
  // A kept-alive connection that sits idle after one exchange.
  net::io_context ioc;
  net::ip::tcp::socket idle(ioc);
  idle.connect({net::ip::make_address("127.0.0.1"), h.port_});
  const std::string req = "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  net::write(idle, net::buffer(req));
  char buf[4096];
  boost::system::error_code ec;
  ASSERT_GT(idle.read_some(net::buffer(buf), ec), 0u);
  const auto start = std::chrono::steady_clock::now();
  h.ctx_->Cancel();
  ASSERT_TRUE(WaitFor([&] { return h.done(); }, std::chrono::seconds(6)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(*h.served());
  idle.read_some(net::buffer(buf), ec);
  EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace kesto::api
