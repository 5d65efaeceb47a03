/*
 * Runs the agent in-process with its HTTP interface and plate reader replaced, and checks how the
 * parts are wired, fail and stop. A test fills a Components with factories, starts Run through
 * AgentThread and reaches the live state through the parts handed to new_server; a Peer plays the
 * scale over TCP where one is needed. The factories run on the agent's thread and capture test
 * locals by reference, so those locals are declared before the AgentThread, whose destructor stops
 * and joins the run. Pointers taken from the factories are followed only before Wait.
 */
#include "supervisor/run.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "base/context_wait.h"
#include "base/scale_health.h"
#include "scale/reader_harness.h"

namespace kesto::supervisor {
namespace {

using namespace std::chrono_literals;
using scale::testing::LogCapture;
using scale::testing::Peer;
using scale::testing::WaitUntil;
namespace net = boost::asio;

// The plate settings keep their defaults, so a test that wants a plate reader sets the mode and
// token itself.
config::Config TcpConfig(const std::string& address) {
  config::Config cfg = config::Default();
  cfg.deviceName = "kesto-baskool-app";
  cfg.scale.transport = "tcp";
  cfg.scale.tcpAddr = address;
  cfg.scale.name = "main";
  return cfg;
}

// An HTTP interface stand-in: keeps the parts it was given, serves until the stop, or fails at once.
struct FakeServer : HttpInterface {
  explicit FakeServer(std::optional<std::string> fail) : fail_(std::move(fail)) {}
  net::awaitable<base::Result<void>> Serve(base::ContextPtr ctx, std::string listen) override {
    listen_ = listen;
    if (fail_) co_return base::MakeError(*fail_);
    co_await base::WaitCancelled(ctx);
    co_return base::Result<void>{};
  }
  std::optional<std::string> fail_;
  std::string listen_;
};

// A plate reader stand-in: reports health, delivers sightings, then fails or waits for the stop.
struct FakePlate : plate::Reader {
  void SetHealthSink(plate::HealthSink sink) override { health_ = std::move(sink); }
  net::awaitable<base::Result<void>> Run(base::ContextPtr ctx, plate::Sink sink) override {
    // health_ is called unchecked, so SetHealthSink has to come before Run.
    health_("camera ok");
    base::SystemClock clock;
    sink({"12ب34511", 93.0, "gate", clock.Now()});
    sink({"12ب34511", 93.0, "gate", clock.Now()});  // a repeat within the span
    // Raised after both sink calls have returned, so a test that sees it knows the repeat has been
    // handed over too.
    delivered_ = true;
    if (fail_) {
      health_("camera down");
      co_return base::MakeError("listen tcp 0.0.0.0:7791: address already in use");
    }
    co_await base::WaitCancelled(ctx);
    co_return base::Result<void>{};
  }
  plate::HealthSink health_;
  bool fail_ = false;
  std::atomic<bool> delivered_ = false;
};

// Runs the agent on a thread; the test stops it through the caller's context.
struct AgentThread {
  // The thread starts in the constructor's body, when log, ctx and result already exist, and it
  // owns its configuration and components.
  AgentThread(config::Config cfg, Components components) : ctx(base::Context::Background()) {
    thread = std::thread([this, cfg = std::move(cfg), components = std::move(components)] {
      auto r = Run(ctx, cfg, "/tmp/config.json", "0.1.0", log.logger(), components);
      result.set_value(r ? std::string() : r.error().message);
    });
  }
  // Also covers a test that leaves early through a failed ASSERT: without the cancel the join
  // would wait for a run that nobody ends.
  ~AgentThread() {
    ctx->Cancel();
    if (thread.joinable()) thread.join();
  }
  // Blocks until Run returns but does not stop it: the test must cancel first or know that the run
  // ends by itself. An empty string means no error. Call it once, since get_future() throws the
  // second time; after its join the destructor has nothing left to join.
  std::string Wait() {
    auto r = result.get_future().get();
    thread.join();
    return r;
  }
  LogCapture log;
  base::ContextPtr ctx;
  std::promise<std::string> result;
  std::thread thread;
};

TEST(RunTest, WiresTheReaderPlateAndServerToOneLiveRecordAndStopsThemTogether) {
  Peer peer;
  live::State* state = nullptr;
  scale::Reader* reader_seen = nullptr;
  FakeServer* server = nullptr;
  std::function<void()> remote_stop;
  Components c;
  c.new_server = [&](ServerParts parts) {
    state = &parts.state;
    reader_seen = parts.reader;
    remote_stop = parts.stop;
    EXPECT_EQ(parts.version, "0.1.0");
    EXPECT_EQ(parts.config_path, "/tmp/config.json");
    auto s = std::make_unique<FakeServer>(std::nullopt);
    server = s.get();
    return s;
  };
  c.new_push_server = [](const config::Plate& p, const base::Logger&, base::Clock&,
                         const std::filesystem::path& samples) {
    EXPECT_EQ(p.mode, "push");
    EXPECT_EQ(samples.filename(), "plate-samples");
    return std::make_unique<FakePlate>();
  };
  auto cfg = TcpConfig(peer.address());
  cfg.plate.mode = "push";
  cfg.plate.token = "0123456789abcdef";
  AgentThread agent(cfg, c);
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(WaitUntil([&] { return state != nullptr && server != nullptr; }));
  EXPECT_NE(reader_seen, nullptr);
  peer.Send("\r\n  1234 kg\r\n");
  base::SystemClock clock;
  ASSERT_TRUE(WaitUntil([&] { return state->Snapshot(clock.Now()).scale.weight_kg == 1234; }));
  auto snap = state->Snapshot(clock.Now());
  EXPECT_EQ(snap.device_name, "kesto-baskool-app");
  EXPECT_EQ(snap.scale.name, "main");
  EXPECT_TRUE(snap.scale.connected);
  EXPECT_EQ(snap.scale.health, base::kHealthConnected);
  ASSERT_TRUE(snap.plate.has_value());
  // FakePlate sends the same plate twice, and the repeat gets no number of its own.
  EXPECT_EQ(snap.plate->seq, 1);
  EXPECT_EQ(snap.plate_health, "camera ok");
  EXPECT_EQ(server->listen_, "127.0.0.1:7790");
  // The remote stop ends the run without an error; it may come more than once.
  remote_stop();
  remote_stop();
  EXPECT_EQ(agent.Wait(), "");
  EXPECT_EQ(agent.log.Matching("msg=\"agent run\" version=0.1.0 listen=127.0.0.1:7790").size(), 1u);
  // The warning would show that some component outlived the stop.
  EXPECT_TRUE(agent.log.Matching("grace period").empty());
}

TEST(RunTest, ServerFailureEndsTheRunAndStopsTheReader) {
  Peer peer;
  Components c;
  c.new_server = [](ServerParts) {
    return std::make_unique<FakeServer>("listen tcp 127.0.0.1:7790: bind: address already in use");
  };
  AgentThread agent(TcpConfig(peer.address()), c);
  // Nothing cancels the context here, so Wait returning at all shows that the server's failure
  // ended the run. The absent grace warning shows that the reader stopped in time.
  EXPECT_EQ(agent.Wait(), "listen tcp 127.0.0.1:7790: bind: address already in use");
  EXPECT_TRUE(agent.log.Matching("grace period").empty());
}

TEST(RunTest, PlateReaderFailureIsLoggedAndTheRestCarriesOn) {
  Peer peer;
  live::State* state = nullptr;
  Components c;
  c.new_server = [&](ServerParts parts) {
    state = &parts.state;
    return std::make_unique<FakeServer>(std::nullopt);
  };
  c.new_push_server = [](const config::Plate&, const base::Logger&, base::Clock&,
                         const std::filesystem::path&) {
    auto p = std::make_unique<FakePlate>();
    p->fail_ = true;
    return p;
  };
  auto cfg = TcpConfig(peer.address());
  cfg.plate.mode = "push";
  cfg.plate.token = "0123456789abcdef";
  AgentThread agent(cfg, c);
  // The failure is awaited before the scale sends anything, so the weight of 5 read further down
  // proves that the scale reader outlived it.
  ASSERT_TRUE(WaitUntil([&] { return !agent.log.Matching("plate reader stopped").empty(); }));
  auto line = agent.log.Matching("plate reader stopped")[0];
  EXPECT_NE(line.find("level=ERROR"), std::string::npos);
  EXPECT_NE(line.find("err=\"listen tcp 0.0.0.0:7791: address already in use\""), std::string::npos);
  ASSERT_TRUE(peer.Accept());
  peer.Send("\r\n5\r\n");
  base::SystemClock clock;
  ASSERT_TRUE(WaitUntil([&] { return state->Snapshot(clock.Now()).scale.weight_kg == 5; }));
  // The last health the plate reader gave stays in the live state after it has stopped.
  EXPECT_EQ(state->Snapshot(clock.Now()).plate_health, "camera down");
  agent.ctx->Cancel();
  EXPECT_EQ(agent.Wait(), "");
}

// A dedup time of centuries still means "drop the repeat", without overflowing the clock on the way.
TEST(RunTest, AnAbsurdDedupTimeStillDropsTheRepeat) {
  live::State* state = nullptr;
  FakePlate* plate = nullptr;
  Components c;
  c.new_server = [&](ServerParts parts) {
    state = &parts.state;
    return std::make_unique<FakeServer>(std::nullopt);
  };
  c.new_push_server = [&](const config::Plate&, const base::Logger&, base::Clock&,
                          const std::filesystem::path&) {
    auto p = std::make_unique<FakePlate>();
    plate = p.get();
    return p;
  };
  auto cfg = config::Default();
  cfg.scale.enabled = false;
  cfg.plate.mode = "push";
  cfg.plate.token = "0123456789abcdef";
  // About 9.2e18 seconds, while 64-bit nanoseconds span only about 292 years. A span that wrapped
  // to a negative value would let the repeat through as seq 2.
  cfg.plate.dedupSeconds = std::numeric_limits<std::int64_t>::max();
  AgentThread agent(cfg, c);
  ASSERT_TRUE(WaitUntil([&] { return state != nullptr && plate != nullptr && plate->delivered_; }));
  base::SystemClock clock;
  auto snap = state->Snapshot(clock.Now());
  ASSERT_TRUE(snap.plate.has_value());
  EXPECT_EQ(snap.plate->seq, 1);
  agent.ctx->Cancel();
  EXPECT_EQ(agent.Wait(), "");
}

TEST(RunTest, DisabledScaleRunsOnlyTheServer) {
  live::State* state = nullptr;
  // A non-null marker that is never dereferenced, so the null check below proves that new_server
  // was given a null reader and not that nothing was written.
  scale::Reader* reader = reinterpret_cast<scale::Reader*>(1);
  Components c;
  c.new_server = [&](ServerParts parts) {
    state = &parts.state;
    reader = parts.reader;
    return std::make_unique<FakeServer>(std::nullopt);
  };
  auto cfg = config::Default();
  cfg.scale.enabled = false;
  AgentThread agent(cfg, c);
  ASSERT_TRUE(WaitUntil([&] { return state != nullptr; }));
  EXPECT_EQ(reader, nullptr);
  base::SystemClock clock;
  auto snap = state->Snapshot(clock.Now());
  EXPECT_FALSE(snap.scale.connected);
  EXPECT_EQ(snap.scale.health, base::kHealthNoConnection);
  ASSERT_TRUE(WaitUntil([&] { return !agent.log.Matching("msg=\"scale disabled\"").empty(); }));
  agent.ctx->Cancel();
  EXPECT_EQ(agent.Wait(), "");
}

TEST(RunTest, ABadProfileStopsTheRunBeforeAnythingStarts) {
  bool built = false;
  Components c;
  c.new_server = [&](ServerParts) {
    built = true;
    return std::make_unique<FakeServer>(std::nullopt);
  };
  auto cfg = TcpConfig("127.0.0.1:1");
  // The two characters backslash and q, which the profile does not accept as an escape.
  cfg.scale.profile.terminator = "\\q";
  AgentThread agent(cfg, c);
  EXPECT_NE(agent.Wait(), "");
  // Read after Wait has joined the agent's thread, so no later call to the factory can change it.
  EXPECT_FALSE(built);
}

// A component that ignores the stop: its task never returns.
struct StubbornServer : HttpInterface {
  net::awaitable<base::Result<void>> Serve(base::ContextPtr, std::string) override {
    // Nothing ties the timer to the context, so a cancel does not wake it.
    net::steady_timer t(co_await net::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(net::use_awaitable);
    co_return base::Result<void>{};
  }
};

TEST(RunTest, ReturnsAfterTheGracePeriodWhenAComponentIgnoresTheStop) {
  Components c;
  c.new_server = [](ServerParts) { return std::make_unique<StubbornServer>(); };
  auto cfg = config::Default();
  cfg.scale.enabled = false;
  AgentThread agent(cfg, c);
  // The cancel waits until the run is under way, so the time measured is the wait for the stubborn
  // component and not the start.
  ASSERT_TRUE(WaitUntil([&] { return !agent.log.Matching("agent run").empty(); }));
  auto stopped = std::chrono::steady_clock::now();
  agent.ctx->Cancel();
  // Giving up on a component still counts as a run without error.
  EXPECT_EQ(agent.Wait(), "");
  auto took = std::chrono::steady_clock::now() - stopped;
  // Leaves a little slack under a grace of 5 s; returning sooner would mean that Run had not
  // waited it out.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 30s);  // the grace, not the hour the stubborn component would take
  auto warn = agent.log.Matching("components did not stop within grace period");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].find("level=WARN"), std::string::npos);
}

}  // namespace
}  // namespace kesto::supervisor
