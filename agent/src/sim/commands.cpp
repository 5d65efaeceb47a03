/*
 * Turns command-line arguments into a running scale or camera simulator and blocks until it ends.
 * Both commands take the same path: parse the flags, check their values, spawn a coroutine on a
 * local io_context, run that context on the calling thread and take the outcome from a future. The
 * scale side opens its listening socket before the coroutine exists, so a bad address comes back
 * as a plain error. The camera side walks its plate list through PostRetry and Sleep, whose false
 * result means the context has ended and unwinds the loop. Both log through PlainLog to the
 * caller's stream.
 */
#include "sim/commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include "base/flags.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/listen.h"
#include "plate/text.h"
#include "sim/generator.h"
#include "sim/poster.h"

namespace kesto::sim {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kDefaultPlates = "12ب34567,45ج67811";

// Empty entries are kept: "a,,b" gives three texts, and an empty list gives one empty text, so the
// result has at least one element.
std::vector<std::string> SplitPlates(std::string_view list) {
  std::vector<std::string> out;
  for (;;) {
    auto comma = list.find(',');
    // Without a further comma find returns npos and substr takes the whole remainder, so the last
    // entry needs no case of its own.
    out.emplace_back(plate::TrimSpace(list.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// One pass after another over the plates, until ctx ends or, with `once`, after the first.
net::awaitable<void> PlateLoop(base::ContextPtr ctx, std::shared_ptr<base::http::Client> client,
                               PlateTarget target, std::vector<std::string> plates, std::int64_t repeat,
                               std::chrono::nanoseconds every, bool once, LogFn log) {
  // With two plates, repeat 3 and every 15s, each plate takes three posts with 200 ms after each
  // and then 15 s, so a pass lasts at least 31.2 s.
  for (;;) {
    bool waited = false;
    for (const auto& p : plates) {
      for (std::int64_t i = 0; i < repeat; ++i) {
        // PostRetry gives false only when ctx has ended, so a receiver that is down holds the loop
        // at this plate instead of skipping it.
        if (!co_await PostRetry(ctx, *client, target, p, log)) co_return;
        if (!co_await Sleep(ctx, kRepeatGap)) co_return;
        waited = true;
      }
      if (every.count() > 0) {
        if (!co_await Sleep(ctx, every)) co_return;
        waited = true;
      }
    }
    // Tested after the inner loops, so the delay behind the last plate is still waited out before
    // a single pass returns.
    if (once) co_return;
    // No wait has happened only if repeat and every are both 0 or less. Without this pause the
    // loop would then never suspend, and never notice that ctx has ended.
    if (!waited && !co_await Sleep(ctx, kIdlePassPause)) co_return;
  }
}

}  // namespace

// The mutex is held by shared pointer so that copies of the returned function share one lock; a
// second PlainLog call on the same stream gets a separate lock. The stream is held by reference
// and must outlive every copy.
LogFn PlainLog(std::ostream& out) {
  auto mu = std::make_shared<std::mutex>();
  return [&out, mu](std::string_view msg) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", local, msg);
    // The line is built before the lock is taken, so the lock covers just the write and the flush.
    std::lock_guard lock(*mu);
    out << line << std::flush;
  };
}

base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string quoted = base::Quote(text);
  auto invalid = [&] { return base::MakeError("time: invalid duration " + quoted); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, also as "+0" or "-0"; "00" goes on to the loop
  // and fails for its missing unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  long double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    // Digits on either side of the point are enough, so "1.s" and ".5s" pass while ".s" is
    // refused.
    if (!digits) return invalid();
    // The unit runs up to the next digit or point. A space is therefore part of it, and "1h 2m"
    // fails with the unknown unit "h ".
    std::size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    long double ns = 0;
    if (unit == "ns") {
      ns = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      ns = 1e3L;
    } else if (unit == "ms") {
      ns = 1e6L;
    } else if (unit == "s") {
      ns = 1e9L;
    } else if (unit == "m") {
      ns = 60e9L;
    } else if (unit == "h") {
      ns = 3600e9L;
    } else if (unit.empty()) {
      return base::MakeError("time: missing unit in duration " + quoted);
    } else {
      return base::MakeError("time: unknown unit " + base::Quote(unit) + " in duration " + quoted);
    }
    total += value * ns;
    // Checked after each pair, because converting a value beyond the 64-bit range to an integer
    // below would be undefined.
    if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return invalid();
    s.remove_prefix(u);
  }
  // The fraction is dropped from the magnitude before the sign is applied, so "-1.5ns" becomes -1
  // and not -2.
  auto n = static_cast<std::int64_t>(std::floor(total));
  return std::chrono::nanoseconds(negative ? -n : n);
}

base::Result<void> Scale(const base::ContextPtr& ctx, const std::vector<std::string>& args,
                         std::ostream& err) {
  base::FlagSet flags("sim-scale", err);
  auto* listen = flags.String("listen", "127.0.0.1:7799", "TCP listen address");
  auto* format = flags.String("format", "status_kg", "status_kg|kg|ton|stx");
  auto* scenario = flags.String("scenario", "truck", "truck|empty|noise");
  auto* hz = flags.Int("hz", 5, "frames per second");
  auto* speed = flags.Float("speed", 1, "time compression (1 = real time)");
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The default seed is the current time, so the noise differs from run to run unless -seed is
  // given.
  auto* seed = flags.Int("seed", now_ns, "noise seed");
  if (auto r = flags.Parse(args); !r) return r.error();

  // Built before the socket is opened, so a wrong format or scenario is reported without taking
  // the port.
  auto gen = Generator::New(*format, *scenario, static_cast<std::uint64_t>(*seed), *speed);
  if (!gen) return gen.error();

  net::io_context io;
  auto ep = base::ListenEndpoint(*listen);
  if (!ep) return ep.error();
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  // Each step runs only if the one before it succeeded, so ec keeps the first failure for the
  // message below.
  acceptor.open(ep->protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return base::MakeError(fmt::format("listen tcp {}: {}", *listen, ec.message()));

  auto log = PlainLog(err);
  // The address is read back from the socket, so a requested port 0 shows the port the system
  // chose.
  log(fmt::format("scale-sim listening on {} (format={} scenario={} hz={})",
                  base::EndpointText(acceptor.local_endpoint()), *format, *scenario, *hz));
  auto done = net::co_spawn(io, Serve(ctx, std::move(acceptor), std::move(*gen), *hz, log), net::use_future);
  // Returns once the coroutine and its handlers are finished, so the future is ready by then; get
  // also rethrows an exception that left the coroutine.
  io.run();
  return done.get();
}

base::Result<void> Plate(const base::ContextPtr& ctx, const std::vector<std::string>& args,
                         std::ostream& err) {
  base::FlagSet flags("sim-plate", err);
  auto* url = flags.String("url", "http://127.0.0.1:7791/plate", "agent plate receiver URL");
  auto* token = flags.String("token", "", "X-Ridedur-Token (required)");
  auto* plates = flags.String("plates", std::string(kDefaultPlates), "comma-separated plates");
  auto* every_text = flags.String("every", "15s", "delay between plates");
  auto* repeat = flags.Int("repeat", 1, "sends per plate (dedup test)");
  auto* camera = flags.String("camera", "sim-cam", "camera name");
  auto* once = flags.Bool("once", false, "stop after one pass over the plates");
  if (auto r = flags.Parse(args); !r) return r.error();
  // The flag set holds the delay as text, so it is parsed here, ahead of the token check: with
  // both wrong, the delay is the error reported.
  auto every = ParseDuration(*every_text);
  if (!every) {
    // As the flag parser reports a malformed value: the message, then the flag list.
    std::string msg = "invalid value " + base::Quote(*every_text) + " for flag -every: parse error";
    err << msg << "\n";
    flags.PrintUsage();
    return base::MakeError(msg);
  }
  if (token->empty()) return base::MakeError("-token is required");

  base::http::ClientOptions options;
  options.timeout = kPostTimeout;
  options.body_limit = 0;  // the answer's body is not read
  options.discard_limit = 0;
  auto client = std::make_shared<base::http::Client>(options);
  PlateTarget target{*url, *token, *camera};

  net::io_context io;
  auto done = net::co_spawn(
      io,
      PlateLoop(ctx, client, std::move(target), SplitPlates(*plates), *repeat, *every, *once, PlainLog(err)),
      net::use_future);
  io.run();
  // The loop has no result; get is called so that an exception from it reaches the caller. An
  // ended context and a completed single pass both return success.
  done.get();
  return {};
}

}  // namespace kesto::sim
