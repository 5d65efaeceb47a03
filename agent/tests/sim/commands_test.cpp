#include "sim/commands.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <re2/re2.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <sstream>
#include <thread>

#include "sim/receiver_harness.h"
#include "support/test_support.h"

namespace kesto::sim {
namespace {

using kesto::testing::PrintTo;

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using kesto::sim::testing::Receiver;

template <class F>
bool WaitFor(F cond, std::chrono::milliseconds bound = 10s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

struct DurationCase {
  std::string name;
  std::string text;
  std::optional<std::chrono::nanoseconds> value;
};

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, ReadsGoDurations) {
  auto d = ParseDuration(GetParam().text);
  if (!GetParam().value) {
    EXPECT_FALSE(d.has_value()) << d->count();
    return;
  }
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->count(), GetParam().value->count());
}

INSTANTIATE_TEST_SUITE_P(Texts, DurationTest,
                         ::testing::ValuesIn(std::vector<DurationCase>{
                             {"seconds", "15s", 15s},
                             {"milliseconds", "500ms", 500ms},
                             {"minute", "1m", 1min},
                             {"compound", "1h2m3.5s", 1h + 2min + 3500ms},
                             {"fraction", "1.5h", 90min},
                             {"leading_point", ".5s", 500ms},
                             {"micro_sign", "3\xC2\xB5s", 3us},
                             {"nanoseconds", "42ns", 42ns},
                             {"negative", "-2s", -2s},
                             {"plain_zero", "0", 0s},
                             {"zero_with_unit", "0s", 0s},
                             {"no_unit", "15", std::nullopt},
                             {"unknown_unit", "3d", std::nullopt},
                             {"empty", "", std::nullopt},
                             {"only_sign", "-", std::nullopt},
                             {"only_point", ".s", std::nullopt},
                             {"space", "1 s", std::nullopt},
                             {"too_long", "3000000h", std::nullopt},
                         }),
                         [](const auto& row) { return row.param.name; });

struct SubcommandRefusalCase {
  std::string name;
  bool scale;  // else sim-plate
  std::vector<std::string> args;
  std::string error;
  bool usage;  // the flag list was printed
};

class SubcommandRefusalTest : public ::testing::TestWithParam<SubcommandRefusalCase> {};

TEST_P(SubcommandRefusalTest, EndsWithTheError) {
  const auto& c = GetParam();
  std::ostringstream err;
  auto ctx = base::Context::Background();
  auto r = c.scale ? Scale(ctx, c.args, err) : Plate(ctx, c.args, err);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, c.error);
  EXPECT_EQ(err.str().find("Usage of sim-") != std::string::npos, c.usage) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SubcommandRefusalTest,
    ::testing::ValuesIn(std::vector<SubcommandRefusalCase>{
        {"format_in_capitals",
         true,
         {"-format", "KG"},
         "unknown format \"KG\" (status_kg|kg|ton|stx)",
         false},
        {"scenario", true, {"--scenario=Truck"}, "unknown scenario \"Truck\" (truck|empty|noise)", false},
        {"bad_hz", true, {"-hz", "fast"}, "invalid value \"fast\" for flag -hz: parse error", true},
        {"unknown_flag", true, {"-port", "1"}, "flag provided but not defined: -port", true},
        {"bad_listen", true, {"-listen", "nowhere"}, "listen tcp nowhere: missing port in address", false},
        {"no_token", false, {"-plates", "12"}, "-token is required", false},
        {"bad_every",
         false,
         {"-token", "t", "-every", "soon"},
         "invalid value \"soon\" for flag -every: parse error",
         true},
        {"bad_once", false, {"-once=maybe"}, "invalid boolean value \"maybe\" for -once: parse error", true},
    }),
    [](const auto& row) { return row.param.name; });

TEST(Scale, RefusesAnOccupiedAddress) {
  net::io_context io;
  tcp::acceptor taken(io, {net::ip::make_address("127.0.0.1"), 0});
  const std::string addr = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  std::ostringstream err;
  auto r = Scale(base::Context::Background(), {"-listen", addr}, err);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "listen tcp " + addr + ": Address already in use");
}

// CPU time one thread has used so far.
std::chrono::nanoseconds ThreadCpuTime(std::thread& t) {
  clockid_t clock{};
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) {
    ADD_FAILURE() << "no CPU clock for the thread";
    return {};
  }
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The CPU time the simulator's thread uses over one second of waiting. A thread blocked in its wait
// uses next to none however busy the machine is (load can only stretch the second, and time the
// thread waits for a processor is not its CPU time), while a loop that spins takes what it is given.
// The simulator's start (flags, TLS set-up) and its sends are not measured.
constexpr auto kIdleCpuBound = 250ms;

std::chrono::nanoseconds CpuOverASecond(std::thread& t) {
  const auto cpu0 = ThreadCpuTime(t);
  std::this_thread::sleep_for(1s);
  return ThreadCpuTime(t) - cpu0;
}

// The least CPU time of the thread over one second, in up to five seconds one after another, ending at
// the first under the bound: a spinning loop spends it in every second, while a thread still finishing
// a start that the sanitizers or a loaded machine made slow settles in a later one.
std::chrono::nanoseconds SettledCpuOverASecond(std::thread& t) {
  auto least = std::chrono::nanoseconds::max();
  for (int second = 0; second < 5 && least >= kIdleCpuBound; ++second) {
    least = std::min(least, CpuOverASecond(t));
  }
  return least;
}

TEST(Scale, LogsTheRateAsWrittenAndStaysCheapAtAnyRate) {
  for (std::string hz : {"0", "99999999999"}) {
    auto ctx = base::Context::WithCancel(base::Context::Background());
    std::ostringstream err;
    base::Result<void> r;
    std::thread t([&] { r = Scale(ctx, {"-listen", "127.0.0.1:0", "-format", "kg", "-hz", hz}, err); });
    std::this_thread::sleep_for(300ms);  // past the start
    EXPECT_LT(SettledCpuOverASecond(t), kIdleCpuBound) << hz;
    ctx->Cancel();
    t.join();
    EXPECT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(
        RE2::FullMatch(err.str(), R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d scale-sim listening on 127\.0\.0\.1:\d+ )"
                                  R"(\(format=kg scenario=truck hz=)" +
                                      hz + R"(\)\n)"))
        << err.str();
  }
}

TEST(Plate, SendsEachPlateRepeatTimesTwoHundredMillisecondsApart) {
  Receiver receiver([](int) { return std::string("200 OK"); });
  std::ostringstream err;
  auto t0 = std::chrono::steady_clock::now();
  auto r = Plate(base::Context::Background(),
                 {"-url", receiver.Url(), "-token", "tok", "-plates", " 11 , 22", "-repeat", "3", "-every",
                  "300ms", "-camera", "c1", "-once"},
                 err);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto reqs = receiver.requests();
  auto times = receiver.times();
  ASSERT_EQ(reqs.size(), 6u) << err.str();
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    std::string plate = i < 3 ? "11" : "22";
    EXPECT_NE(reqs[i].find("{\"camera\":\"c1\",\"confidence\":0.93,\"plate\":\"" + plate + "\"}"),
              std::string::npos)
        << reqs[i];
    if (i > 0) {
      EXPECT_GE(times[i] - times[i - 1], 190ms);
    }
  }
  EXPECT_GE(times[3] - times[2], 490ms);  // the last gap of a plate, then `every`
  EXPECT_GE(took, 2 * (3 * 200ms + 300ms) - 20ms);
  EXPECT_NE(err.str().find(" posted \"11\" -> 200 OK\n"), std::string::npos) << err.str();
}

TEST(Plate, RefusalsAreNotRetriedAndEmptyEntriesAreSent) {
  Receiver receiver([](int) { return std::string("401 Unauthorized"); });
  std::ostringstream err;
  auto r =
      Plate(base::Context::Background(),
            {"-url", receiver.Url(), "-token", "wrong", "-plates", "12,,34", "-every", "0s", "-once"}, err);
  ASSERT_TRUE(r.has_value());
  auto reqs = receiver.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[1].find("\"plate\":\"\"}"), std::string::npos) << reqs[1];
  EXPECT_EQ(err.str().find("retrying"), std::string::npos) << err.str();
}

TEST(Plate, AStopDuringTheWaitEndsAtOnceAndNothingSpins) {
  Receiver receiver([](int) { return std::string("200 OK"); });
  {
    auto ctx = base::Context::WithCancel(base::Context::Background());
    std::ostringstream err;
    base::Result<void> r = base::MakeError("not run");
    std::thread t([&] { r = Plate(ctx, {"-url", receiver.Url(), "-token", "tok", "-plates", "12"}, err); });
    ASSERT_TRUE(WaitFor([&] { return receiver.requests().size() == 1; }));
    std::this_thread::sleep_for(300ms);  // now in the 15 s wait
    auto t0 = std::chrono::steady_clock::now();
    ctx->Cancel();
    t.join();
    // At once, next to the 15 s the wait had left: no load stretches a stop that far.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_TRUE(r.has_value());
  }
  {
    // A wait beyond the clock's range stays a wait: one send, then a thread that sleeps.
    auto ctx = base::Context::WithCancel(base::Context::Background());
    std::ostringstream err;
    auto before = receiver.requests().size();
    std::thread t([&] {
      (void)Plate(ctx, {"-url", receiver.Url(), "-token", "tok", "-plates", "12", "-every", "2562047h"}, err);
    });
    ASSERT_TRUE(WaitFor([&] { return receiver.requests().size() == before + 1; }));
    EXPECT_LT(SettledCpuOverASecond(t), kIdleCpuBound);
    EXPECT_EQ(receiver.requests().size(), before + 1);
    ctx->Cancel();
    t.join();
  }
  {
    // A negative wait is no wait, yet the sends keep the gap between repeats: spinning would send
    // them back to back. Load can only widen the gaps.
    auto ctx = base::Context::WithCancel(base::Context::Background());
    std::ostringstream err;
    auto before = receiver.requests().size();
    std::thread t([&] {
      (void)Plate(ctx, {"-url", receiver.Url(), "-token", "tok", "-plates", "12", "-every", "-5s"}, err);
    });
    ASSERT_TRUE(WaitFor([&] { return receiver.requests().size() >= before + 3; }));
    ctx->Cancel();
    t.join();
    auto times = receiver.times();
    ASSERT_GE(times.size(), before + 3);
    for (std::size_t i = before + 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 190ms) << i;
  }
  {
    // Nothing to send and nothing to wait for: the passes still do not spin.
    auto ctx = base::Context::WithCancel(base::Context::Background());
    std::ostringstream err;
    std::thread t([&] {
      (void)Plate(ctx, {"-url", receiver.Url(), "-token", "tok", "-repeat", "0", "-every", "0"}, err);
    });
    std::this_thread::sleep_for(300ms);  // past the start
    EXPECT_LT(SettledCpuOverASecond(t), kIdleCpuBound);
    ctx->Cancel();
    t.join();
  }
}

}  // namespace
}  // namespace kesto::sim
