/*
 * Runs a Poller against small servers on the loopback address and checks the events, errors,
 * health reports and log lines it produces. Camera answers from a script on its own thread, while
 * PollOnce drives a single poll and RunLoop drives the repeating loop until a condition holds,
 * then cancels it. Tests of repeated plates move a manual clock by hand; tests of time-outs and
 * intervals measure real time. Near the end the agent program itself is started with a polling
 * configuration and watched through its "/live" page, and a last table covers the lookup of dotted
 * paths.
 */
#include "plate/poller.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/agent_process.h"
#include "plate/texts.h"
#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Two different plates, so that a change can be told from a repeat. The letter is outside ASCII,
// which also shows that UTF-8 text comes through unchanged.
constexpr std::string_view kPlateA = "12ب34567";
constexpr std::string_view kPlateB = "45ج67811";

// The length is counted in bytes, not letters: kPlateA has 8 characters but takes 9 bytes, and a
// shorter length would cut off the end of the JSON.
std::string Reply(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// A camera on 127.0.0.1: each request gets what the script gives for its number (counting from 0), or
// no answer at all when the script gives none; the server then waits until the client gives up.
class Camera {
 public:
  using Script = std::function<std::optional<std::string>(int n)>;
  // Port 0 lets the system choose a free port. The thread is started in the body, when all members
  // exist, because Loop uses them at once.
  explicit Camera(Script script)
      : script_(std::move(script)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Loop(); });
  }
  // The thread may be blocked in accept, where it cannot see the flag, so a throwaway connection
  // wakes it. The flag has to be set first, or Loop would treat that connection as a request. The
  // join also waits for a request still being served, which ends when its client closes.
  ~Camera() {
    stop_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string Url(std::string_view rest = "/plate") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(rest);
  }
  int requests() const { return requests_; }
  std::string last_head() {
    std::lock_guard lock(mu_);
    return head_;
  }

 private:
  void Loop() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      net::streambuf buf;
      net::read_until(s, buf, "\r\n\r\n", ec);
      {
        // The head is stored before the answer is sent, so a test that has its answer finds the
        // head of that same request.
        std::lock_guard lock(mu_);
        head_.assign(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
      }
      // The count goes up before the script runs, so requests() already includes a request that is
      // still waiting or will get no answer.
      auto reply = script_(requests_++);
      if (!reply) {
        char c;
        s.read_some(net::buffer(&c, 1), ec);  // until the client gives up
        continue;
      }
      net::write(s, net::buffer(*reply), ec);
      // Ending only the sending side tells the client that the answer is complete. Closing at once
      // could reset the connection if unread bytes were left, and the client might lose the
      // answer.
      s.shutdown(tcp::socket::shutdown_send, ec);
      char sink[4096];
      while (!ec) s.read_some(net::buffer(sink), ec);  // until the client has closed
    }
  }

  Script script_;
  // Declared before acceptor_, which is built on it.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  // Written by the server thread and read by the test, so both take mu_.
  std::string head_;
  std::thread thread_;
};

// The base settings that tests then adjust. The repeat test counts on the 20 seconds set here.
config::Plate PollConfig(std::string url) {
  config::Plate cfg;
  cfg.mode = "poll";
  cfg.pollUrl = std::move(url);
  cfg.plateField = "plate";
  cfg.dedupSeconds = 20;
  return cfg;
}

struct Outcome {
  base::Result<void> result;
  std::vector<Event> events;
};

// Each call has its own io_context, whose run() returns when the coroutine has ended, so the
// future is ready by then and an exception from the poll would be thrown here. What the poller
// remembers stays in the poller, so calls in a row can show how repeats are treated.
Outcome PollOnce(Poller& poller, base::ContextPtr ctx = base::Context::Background()) {
  Outcome out;
  net::io_context io;
  auto f = net::co_spawn(io, poller.PollOnce(ctx, [&out](const Event& e) { out.events.push_back(e); }),
                         net::use_future);
  io.run();
  out.result = f.get();
  return out;
}

// Log lines kept for inspection.
struct Captured {
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink refers to this object, so a Captured must outlive the pollers that log to it. Lines
  // may arrive from the thread that runs the loop, hence the lock.
  base::Logger logger{base::LogLevel::kDebug, [this](std::string_view line) {
                        std::lock_guard lock(mu);
                        lines.emplace_back(line);
                      }};
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

struct AnswerCase {
  std::string name;
  std::string reply;  // the whole HTTP answer
  std::string plate_field;
  // When empty, the poll must succeed.
  std::string error;  // expected error text; a trailing '*' matches any rest
  // Unset means that no event may come, and confidence and camera are then not looked at.
  std::optional<std::string> raw;
  std::optional<double> confidence;
  std::string camera;
};

class PollerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PollerAnswerTest, ReadsTheAnswer) {
  const auto& c = GetParam();
  Camera camera([&c](int) { return c.reply; });
  auto cfg = PollConfig(camera.Url());
  cfg.plateField = c.plate_field;
  cfg.confidenceField = "result.conf";
  cfg.cameraField = "cam";
  // Lets the nested_path row turn "77 B 123" into "77 ب 123"; the spaces around the plate go, the
  // ones inside stay.
  cfg.letterMap = std::map<std::string, std::string>{{"B", "ب"}};
  base::ManualClock clock;
  Poller poller(nullptr, base::Logger::Discard(), cfg, &clock);
  auto out = PollOnce(poller);
  if (c.error.empty()) {
    ASSERT_TRUE(out.result.has_value()) << out.result.error().message;
  } else {
    ASSERT_FALSE(out.result.has_value());
    if (c.error.back() == '*') {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(out.result.error().message.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
          << out.result.error().message;
    } else {
      EXPECT_EQ(out.result.error().message, c.error);
    }
  }
  // An answer without a usable plate is no failure: the result is good and there is just no event.
  if (!c.raw) {
    EXPECT_TRUE(out.events.empty());
    return;
  }
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].raw, *c.raw);
  EXPECT_EQ(out.events[0].confidence, c.confidence);
  EXPECT_EQ(out.events[0].camera, c.camera);
  // The manual clock never moves in this test, so the event must carry exactly its reading.
  EXPECT_EQ(out.events[0].at.mono, clock.Now().mono);
}

// Cuts the body into chunks of 5 bytes with their sizes in hexadecimal. The 59 bytes of kFull
// become eleven chunks of 5 and one of 4, so member names are split across chunks and must be put
// together before parsing.
std::string Chunked(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t i = 0; i < body.size(); i += 5) {
    auto piece = body.substr(i, 5);
    out += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  }
  return out + "0\r\n\r\n";
}

const std::string kFull = fmt::format(R"({{"plate":"{}","cam":"gate-1","result":{{"conf":0.87}}}})", kPlateA);

// Several rows sit at a limit. A plate of 64 characters passes and one of 65 gives no event. An
// object that closes early is accepted with 3 MiB of spaces and garbage behind it, while one whose
// text runs past 1 MiB before closing is bad JSON. An answer of null is a good poll without a
// plate, but a top-level array is an error. Confidence 0.87 is reported as 87.
INSTANTIATE_TEST_SUITE_P(
    Answers, PollerAnswerTest,
    ::testing::ValuesIn(std::vector<AnswerCase>{
        {"object", Reply("200 OK", kFull), "plate", "", std::string(kPlateA), 87.0, "gate-1"},
        {"nested_path", Reply("200 OK", R"({"data":{"plate":{"text":" 77 B 123 "}}})"), "data.plate.text", "",
         "77 ب 123", std::nullopt, ""},
        {"number_plate", Reply("200 OK", R"({"plate":1234,"cam":7})"), "plate", "", "1234", std::nullopt,
         "7"},
        {"null_answer", Reply("200 OK", "null"), "plate", "", std::nullopt, std::nullopt, ""},
        {"no_plate_member", Reply("200 OK", R"({"other":"12"})"), "plate", "", std::nullopt, std::nullopt,
         ""},
        {"array_on_the_path", Reply("200 OK", R"({"data":[{"plate":"12"}]})"), "data.plate", "", std::nullopt,
         std::nullopt, ""},
        {"plate_without_digit", Reply("200 OK", R"({"plate":"ABC"})"), "plate", "", std::nullopt,
         std::nullopt, ""},
        {"plate_too_long", Reply("200 OK", "{\"plate\":\"" + std::string(65, '1') + "\"}"), "plate", "",
         std::nullopt, std::nullopt, ""},
        {"plate_of_64", Reply("200 OK", "{\"plate\":\"" + std::string(64, '1') + "\"}"), "plate", "",
         std::string(64, '1'), std::nullopt, ""},
        {"chunked", Chunked(kFull), "plate", "", std::string(kPlateA), 87.0, "gate-1"},
        {"small_object_before_a_large_body",
         Reply("200 OK", fmt::format(R"({{"plate":"{}"}})", kPlateB) + std::string(3 << 20, ' ') + "garbage"),
         "plate", "", std::string(kPlateB), std::nullopt, ""},
        {"object_not_ending_within_1_mib",
         Reply("200 OK", "{\"plate\":\"12\",\"pad\":\"" + std::string((1 << 20) + 10, 'x') + "\"}"), "plate",
         "poll bad json: *", std::nullopt, std::nullopt, ""},
        {"empty_204", "HTTP/1.1 204 No Content\r\n\r\n", "plate", "poll bad json: *", std::nullopt,
         std::nullopt, ""},
        {"not_json", Reply("200 OK", "<html>"), "plate", "poll bad json: *", std::nullopt, std::nullopt, ""},
        {"top_level_array", Reply("200 OK", R"([{"plate":"12"}])"), "plate",
         "poll bad json: json: cannot unmarshal array into an object", std::nullopt, std::nullopt, ""},
        {"status_503", Reply("503 Service Unavailable", kFull), "plate", "poll status 503", std::nullopt,
         std::nullopt, ""},
        {"status_404", Reply("404 Not Found", ""), "plate", "poll status 404", std::nullopt, std::nullopt,
         ""},
        {"status_301_not_followed", "HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
         "plate", "poll status 301", std::nullopt, std::nullopt, ""},
    }),
    [](const auto& row) { return row.param.name; });

TEST(Poller, SendsAPlainGetWithBasicAuthorisation) {
  Camera camera([](int) { return Reply("200 OK", "null"); });
  std::string url = camera.Url("/api/plate?x=1");
  url.insert(7, "cam:pw@");
  Poller poller(nullptr, base::Logger::Discard(), PollConfig(url));
  ASSERT_TRUE(PollOnce(poller).result.has_value());
  const std::string head = camera.last_head();
  EXPECT_EQ(head.rfind("GET /api/plate?x=1 HTTP/1.1\r\n", 0), 0u) << head;
  // The credentials must move out of the address into this header, in the Base64 form that Basic
  // authorisation uses.
  EXPECT_NE(head.find("Authorization: Basic Y2FtOnB3\r\n"), std::string::npos) << head;
}

TEST(Poller, FailuresWithoutAnAnswer) {
  // A closed port: bind one, note it, close it.
  std::string closed_url;
  {
    net::io_context io;
    tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
    closed_url = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/p";
  }
  {
    Poller poller(nullptr, base::Logger::Discard(), PollConfig(closed_url));
    auto out = PollOnce(poller);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().message.rfind("poll request failed: ", 0), 0u) << out.result.error().message;
  }
  {
    // An address that cannot be polled has its own error prefix, apart from that of a request that
    // failed on the way.
    Poller poller(nullptr, base::Logger::Discard(), PollConfig("ftp://camera/plate"));
    auto out = PollOnce(poller);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().message.rfind("poll bad request: ", 0), 0u) << out.result.error().message;
  }
  {
    Camera silent([](int) { return std::nullopt; });
    Poller poller(nullptr, base::Logger::Discard(), PollConfig(silent.Url()));
    auto t0 = std::chrono::steady_clock::now();
    auto out = PollOnce(poller);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().message.rfind("poll request failed: ", 0), 0u) << out.result.error().message;
    // The lower bound allows 100 ms for timer differences and shows that the poll really waited;
    // the upper one shows that it gave up by itself.
    EXPECT_GE(took, 2900ms);  // the whole exchange has 3 s
    EXPECT_LT(took, 10s);
  }
}

TEST(Poller, RefusesAServerWithASelfSignedCertificate) {
  kesto::testing::TempDir dir;
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  // The certificate names localhost, the host in the poll address, so a wrong name is not what
  // makes the client refuse it. The key is left without a password so that it can be loaded
  // unattended.
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a certificate";
  net::io_context io;
  net::ssl::context tls(net::ssl::context::tls_server);
  tls.use_certificate_chain_file(cert);
  tls.use_private_key_file(key, net::ssl::context::pem);
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  std::atomic<bool> served{false};
  std::thread server([&] {
    net::ssl::stream<tcp::socket> s(io, tls);
    boost::system::error_code ec;
    acceptor.accept(s.next_layer(), ec);
    if (ec) return;
    // The handshake can succeed only if the client accepts the certificate, so reaching the next
    // lines means that it did.
    s.handshake(net::ssl::stream_base::server, ec);
    if (ec) return;  // refused by the client, as it should be
    served = true;
    net::streambuf buf;
    net::read_until(s, buf, "\r\n\r\n", ec);
    net::write(s, net::buffer(Reply("200 OK", kFull)), ec);
  });
  Captured log;
  Poller poller(
      nullptr, log.logger,
      PollConfig("https://localhost:" + std::to_string(acceptor.local_endpoint().port()) + "/plate"));
  auto out = PollOnce(poller);
  // Joined before the checks, so that served has its final value.
  server.join();
  EXPECT_FALSE(served);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().message.rfind("poll request failed: ", 0), 0u) << out.result.error().message;
  EXPECT_TRUE(out.events.empty());
}

TEST(Poller, PassesARepeatOnOnlyAfterTheDedupTime) {
  // The camera answers A for 45 polls one second apart, then B, then A again.
  std::atomic<int> which{0};
  Camera camera([&which](int) {
    std::string_view p = which == 1 ? kPlateB : kPlateA;
    return Reply("200 OK", fmt::format(R"({{"plate":"{}"}})", p));
  });
  base::ManualClock clock;
  Poller poller(nullptr, base::Logger::Discard(), PollConfig(camera.Url()), &clock);
  std::vector<int> passed_at;
  // Poll number s happens at second s of the manual clock. The plate passes at 0, is held back
  // from 1 to 19 and passes again at 20. The time counts from the last one passed on, not the last
  // one seen; otherwise a plate seen every second would never pass again.
  for (int s = 0; s < 45; ++s) {
    if (!PollOnce(poller).events.empty()) passed_at.push_back(s);
    clock.Advance(1s);
  }
  EXPECT_EQ(passed_at, (std::vector<int>{0, 20, 40}));
  which = 1;
  EXPECT_EQ(PollOnce(poller).events.size(), 1u);
  // The clock stands at 45 and A last passed at 40, well within 20 seconds. It still passes,
  // because B came between.
  which = 0;
  EXPECT_EQ(PollOnce(poller).events.size(), 1u);  // A again after B, at once

  auto cfg = PollConfig(camera.Url());
  // With a dedup time of 0 nothing is held back, even though the clock does not move between the
  // two polls.
  cfg.dedupSeconds = 0;
  Poller every(nullptr, base::Logger::Discard(), cfg, &clock);
  EXPECT_EQ(PollOnce(every).events.size(), 1u);
  EXPECT_EQ(PollOnce(every).events.size(), 1u);
}

// Runs the poll loop on a strand until `until` holds (bounded) and then cancels it.
struct LoopRun {
  std::vector<std::string> health;
  std::vector<Event> events;
};
// The condition is called with mu held, so it sees a consistent LoopRun and must not wait for the
// loop. When the bound runs out there is no failure here; the caller's own checks have to notice
// it. The sinks refer to locals, so none of them may be called after the join.
LoopRun RunLoop(Poller& poller, const std::function<bool(const LoopRun&)>& until,
                std::chrono::milliseconds bound = 10s) {
  LoopRun run;
  std::mutex mu;
  poller.SetHealthSink([&](const std::string& h) {
    std::lock_guard lock(mu);
    run.health.push_back(h);
  });
  auto ctx = base::Context::WithCancel(base::Context::Background());
  net::io_context io;
  auto f = net::co_spawn(net::make_strand(io),
                         poller.Run(ctx,
                                    [&](const Event& e) {
                                      std::lock_guard lock(mu);
                                      run.events.push_back(e);
                                    }),
                         net::use_future);
  std::thread t([&io] { io.run(); });
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu);
      if (until(run)) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // Cancelling makes Run return, after which io.run() has no work left and the thread ends. A
  // cancelled loop counts as success, and run may be read without the lock once the thread is
  // joined.
  ctx->Cancel();
  t.join();
  EXPECT_TRUE(f.get().has_value());
  return run;
}

TEST(Poller, RunPollsAtOnceAndReportsHealthAfterEveryPoll) {
  // Only the first poll can happen within the bound, also when the interval is beyond any clock.
  for (std::int64_t interval : {std::int64_t{60000}, std::numeric_limits<std::int64_t>::max()}) {
    Camera camera([](int n) {
      return n == 0 ? Reply("200 OK", fmt::format(R"({{"plate":"{}"}})", kPlateA)) : Reply("200 OK", "null");
    });
    auto cfg = PollConfig(camera.Url());
    // The largest value must mean a very long wait. If adding it to a clock reading wrapped round
    // to the past, the next poll would come at once and raise the request count.
    cfg.pollIntervalMs = interval;
    cfg.dedupSeconds = std::numeric_limits<std::int64_t>::max();
    Poller poller(nullptr, base::Logger::Discard(), cfg);
    auto run = RunLoop(poller, [](const LoopRun& r) { return !r.health.empty(); });
    // The loop has already stopped; the pause gives a stray request time to reach the camera
    // before the count is read.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(camera.requests(), 1) << interval;
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].raw, kPlateA);
    EXPECT_EQ(run.health,
              (std::vector<std::string>{std::string(kHealthActive), std::string(kHealthStopped)}));
  }
}

TEST(Poller, LogsOneWarningPerRunOfFailures) {
  // Two failures, one good poll, two failures again.
  Camera camera(
      [](int n) { return n == 2 ? Reply("200 OK", "null") : Reply("503 Service Unavailable", ""); });
  auto cfg = PollConfig(camera.Url());
  cfg.pollIntervalMs = 20;
  Captured log;
  Poller poller(nullptr, log.logger, cfg);
  auto run = RunLoop(poller, [](const LoopRun& r) { return r.health.size() >= 5; });
  // Five polls and the closing report make at least six. More polls may finish before the cancel
  // takes hold, so only the first five are compared in order.
  ASSERT_GE(run.health.size(), 6u);
  const std::string err(kHealthError), ok(kHealthActive);
  EXPECT_EQ(std::vector<std::string>(run.health.begin(), run.health.begin() + 5),
            (std::vector<std::string>{err, err, ok, err, err}));
  EXPECT_EQ(run.health.back(), kHealthStopped);
  int warnings = 0;
  for (const auto& line : log.Lines()) {
    if (line.find("level=WARN msg=\"plate poll failed\" err=\"poll status 503\"") != std::string::npos)
      ++warnings;
  }
  // Further polls after the fifth also fail, but they belong to the second run of failures and add
  // no warning.
  EXPECT_EQ(warnings, 2) << ::testing::PrintToString(log.Lines());
}

TEST(Poller, APollThatThrowsIsAFailedPollAndTheLoopGoesOn) {
  Camera camera(
      [](int n) { return Reply("200 OK", fmt::format(R"({{"plate":"{}"}})", n % 2 ? kPlateA : kPlateB)); });
  auto cfg = PollConfig(camera.Url());
  cfg.pollIntervalMs = 20;
  Captured log;
  Poller poller(nullptr, log.logger, cfg);
  std::mutex mu;
  std::vector<std::string> health;
  poller.SetHealthSink([&](const std::string& h) {
    std::lock_guard lock(mu);
    health.push_back(h);
  });
  auto ctx = base::Context::WithCancel(base::Context::Background());
  net::io_context io;
  auto f = net::co_spawn(
      net::make_strand(io),
      poller.Run(ctx, [](const Event&) -> void { throw std::runtime_error("sink broke"); }), net::use_future);
  std::thread t([&io] { io.run(); });
  // A third request shows that the loop went on after two polls had thrown. Their two reports and
  // the closing one give the three expected below.
  EXPECT_TRUE(kesto::testing::WaitUntil([&] { return camera.requests() >= 3; }));
  ctx->Cancel();
  t.join();
  EXPECT_TRUE(f.get().has_value());
  std::lock_guard lock(mu);
  ASSERT_GE(health.size(), 3u);
  EXPECT_EQ(health[0], kHealthError);
  EXPECT_EQ(health[1], kHealthError);
  EXPECT_EQ(health.back(), kHealthStopped);
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  // The text of the exception is kept behind a fixed prefix.
  EXPECT_NE(lines[0].find(R"(msg="plate poll failed" err="poll failed: sink broke")"), std::string::npos)
      << lines[0];
}

TEST(Poller, PollIntervalOfZeroPollsOnceASecond) {
  Camera camera([](int) { return Reply("200 OK", "null"); });
  auto cfg = PollConfig(camera.Url());
  cfg.pollIntervalMs = 0;
  Poller poller(nullptr, base::Logger::Discard(), cfg);
  auto t0 = std::chrono::steady_clock::now();
  RunLoop(poller, [](const LoopRun& r) { return r.health.size() >= 2; });
  auto took = std::chrono::steady_clock::now() - t0;
  // The first poll comes at once, so two reports take about one interval; 950 ms allows some slack
  // below the second.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 5s);
}

TEST(Poller, KeepsThePollUrlOutOfLogsAndHealth) {
  const std::vector<std::string> secrets = {"camuser", "hunter2", "s3cr3t-path", "tok3n-value"};
  // Puts a secret in each part of the address that can hold one: user, password, path and query.
  auto with_secrets = [](const std::string& hostport) {
    return "http://camuser:hunter2@" + hostport + "/s3cr3t-path/plate?token=tok3n-value";
  };
  // A port held by a socket that is bound but never listens: connections to it are refused, and no
  // camera of this test can be given it.
  net::io_context io;
  tcp::socket refusing(io);
  refusing.open(tcp::v4());
  refusing.bind({net::ip::make_address("127.0.0.1"), 0});
  const std::string closed = "127.0.0.1:" + std::to_string(refusing.local_endpoint().port());
  Camera failing([](int) { return Reply("500 Internal Server Error", ""); });
  Camera silent([](int) { return std::nullopt; });
  Camera garbage([](int) { return Reply("200 OK", "not json"); });
  auto host_of = [](const Camera& c) { return c.Url("").substr(7); };
  // Each address fails at another stage: refused connection, bad status, bad JSON, a host name
  // that cannot be resolved, and an address with an unclosed bracket that cannot be parsed.
  std::vector<std::string> urls = {with_secrets(closed), with_secrets(host_of(failing)),
                                   with_secrets(host_of(garbage)), with_secrets("no-such-host.invalid:80"),
                                   "http://camuser:hunter2@[::1/s3cr3t-path?token=tok3n-value"};
  for (const auto& url : urls) {
    Captured log;
    auto cfg = PollConfig(url);
    cfg.pollIntervalMs = 50;
    Poller poller(nullptr, log.logger, cfg);
    auto run = RunLoop(poller, [](const LoopRun& r) { return !r.health.empty(); });
    auto lines = log.Lines();
    // Without a line in the log the search for secrets would pass without having looked at
    // anything.
    ASSERT_FALSE(lines.empty()) << url;
    for (const auto& text : lines)
      for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
    for (const auto& text : run.health)
      for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
  }
  {
    // The time-out too, cancelled by the stop.
    Captured log;
    auto cfg = PollConfig(with_secrets(host_of(silent)));
    Poller poller(nullptr, log.logger, cfg);
    // The run is cancelled as soon as the camera has the request, while the poll still waits for
    // an answer that does not come. This may leave the log empty, so no line is demanded.
    RunLoop(poller, [&silent](const LoopRun&) { return silent.requests() >= 1; });
    for (const auto& text : log.Lines())
      for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
  }
  // A refused connection names host and port.
  Captured log;
  Poller poller(nullptr, log.logger, PollConfig(with_secrets(closed)));
  RunLoop(poller, [](const LoopRun& r) { return !r.health.empty(); });
  auto lines = log.Lines();
  // The whole log must be this one line, which gives the address but, as checked above, not the
  // secrets.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(closed), std::string::npos) << lines[0];
}

// The agent program in plate mode "poll": the camera's plate reaches "/live", and the health follows
// the camera.
TEST(PollModeAgainstAgent, PlatesReachTheLiveRecord) {
  kesto::testing::TempDir dir;
  // Held by pointer so that the camera can be shut down in the middle of the test. The confidence
  // is sent as text here, not as a number.
  auto camera = std::make_unique<Camera>([](int) {
    return Reply("200 OK",
                 fmt::format(R"({{"result":{{"plate":"{}"}},"conf":"0.8","cam":"gate"}})", kPlateA));
  });
  std::string listen;
  {
    // The configuration needs a definite port, so a free one is found by binding and is released
    // for the agent to use.
    net::io_context io;
    tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
    listen = "127.0.0.1:" + std::to_string(a.local_endpoint().port());
  }
  boost::json::object plate{{"mode", "poll"},
                            {"pollUrl", camera->Url()},
                            {"pollIntervalMs", 200},
                            {"plateField", "result.plate"},
                            {"confidenceField", "conf"},
                            {"cameraField", "cam"}};
  boost::json::object doc{{"deviceName", "poll-test"},
                          {"listen", listen},
                          {"dataDir", "data"},
                          {"scale", {{"enabled", false}}},
                          {"plate", plate}};
  kesto::testing::WriteFile(dir / "config.json", boost::json::serialize(doc));
  kesto::testing::AgentProcess agent(dir.path(),
                                                {"-config", (dir / "config.json").string(), "run"});

  base::http::Client client(base::http::ClientOptions{1000ms, 1 << 20, 1 << 20});
  const std::string url = "http://" + listen + "/live";
  // Returns null when the agent does not answer, answers with another status or sends bad JSON, so
  // the waits below simply try again while it starts.
  auto live = [&]() -> boost::json::value {
    net::io_context io;
    auto f = net::co_spawn(io, client.Get(url), net::use_future);
    io.run();
    auto r = f.get();
    boost::system::error_code ec;
    auto v = r && r->status == 200 ? boost::json::parse(r->body, ec) : boost::json::value();
    return ec ? boost::json::value() : v;
  };
  boost::json::value last;
  ASSERT_TRUE(kesto::testing::WaitUntil([&] {
    last = live();
    return last.is_object() && last.at("plate").is_object();
  })) << agent.err();
  const auto& p = last.at("plate").as_object();
  EXPECT_EQ(p.at("raw").as_string(), kPlateA);
  // The text "0.8" is read as a number and scaled to 80.
  EXPECT_EQ(p.at("confidence").to_number<double>(), 80.0);
  EXPECT_EQ(p.at("camera").as_string(), "gate");
  // The camera is polled every 200 ms with the same plate, yet only its first reading counts.
  EXPECT_EQ(p.at("seq").as_int64(), 1);
  EXPECT_EQ(last.at("plateHealth").as_string(), kHealthActive);

  // Destroying the camera closes its port, so the next polls fail. The last plate stays in the
  // record while the health changes.
  camera.reset();  // the camera goes away
  ASSERT_TRUE(kesto::testing::WaitUntil([&] {
    last = live();
    return last.is_object() && last.at("plateHealth").as_string() == kHealthError;
  })) << boost::json::serialize(last);
  EXPECT_EQ(last.at("plate").at("seq").as_int64(), 1);  // the same plate was not passed on again
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(), 0);
  // The first and last match are at the same place only when the text occurs at most once, so
  // repeated failures did not repeat the warning.
  EXPECT_EQ(agent.err().find("plate poll failed"), agent.err().rfind("plate poll failed")) << agent.err();
}

struct LookupCase {
  std::string name;
  std::string json;
  std::string path;
  std::optional<std::string> found;  // the value written as JSON
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FollowsDottedPaths) {
  auto v = boost::json::parse(GetParam().json);
  // The result is a pointer, so the parsed value v is kept until it has been written out below.
  const auto* got = Lookup(v.if_object(), GetParam().path);
  // A missing member gives a null pointer, whereas a member that holds JSON null is found and
  // gives a pointer to that null.
  if (!GetParam().found) {
    EXPECT_EQ(got, nullptr);
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(boost::json::serialize(*got), *GetParam().found);
  }
}

// The path is split at every dot, so a member whose own name contains a dot cannot be reached.
// Only objects are entered: an index into an array finds nothing, and neither does an empty part
// between two dots.
INSTANTIATE_TEST_SUITE_P(Paths, LookupTest,
                         ::testing::ValuesIn(std::vector<LookupCase>{
                             {"top_level", R"({"plate":"12"})", "plate", "\"12\""},
                             {"nested", R"({"result":{"plate":{"text":"12"}}})", "result.plate.text",
                              "\"12\""},
                             {"object_value", R"({"a":{"b":1}})", "a", R"({"b":1})"},
                             {"null_value", R"({"a":null})", "a", "null"},
                             {"missing", R"({"a":{"b":1}})", "a.c", std::nullopt},
                             {"through_a_text", R"({"a":"x"})", "a.b", std::nullopt},
                             {"through_an_array", R"({"a":[{"b":1}]})", "a.0.b", std::nullopt},
                             {"case_matters", R"({"Plate":"12"})", "plate", std::nullopt},
                             {"dotted_member_name_is_a_path", R"({"a.b":1})", "a.b", std::nullopt},
                             {"empty_part", R"({"a":{"b":1}})", "a..b", std::nullopt},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::plate
