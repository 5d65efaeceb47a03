/*
 * Answers the agent's local HTTP requests and runs the listener that receives them. A request
 * first passes the host and origin guard in cors; Route then looks up its path and method and
 * calls one handler. Most handlers copy what they need of the configuration under mu_ and release
 * it, but a profile change keeps the lock from reading the old profile to storing the new
 * configuration. SetVersion and SetLimits take no lock, so they belong before Serve, which accepts
 * connections until its context is cancelled.
 */
#include "api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>

#include <memory>
#include <optional>

#include "api/body.h"
#include "api/guard.h"
#include "api/mask.h"
#include "api/test_parse.h"
#include "api/texts.h"
#include "api/wire.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/listen.h"
#include "scale/ports.h"
#include "scale/profile.h"

namespace kesto::api {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using Status = bhttp::status;

constexpr std::string_view kInvalidBody = "invalid JSON body: ";

struct Route {
  std::string_view path;
  std::string_view method;
};

// The eight routes and their one method each.
constexpr Route kRoutes[] = {
    {"/live", "GET"},    {"/sniff", "GET"},       {"/ports", "GET"},    {"/config", "GET"},
    {"/presets", "GET"}, {"/test-parse", "POST"}, {"/profile", "POST"}, {"/shutdown", "POST"},
};

// Finds an exact match only: "/live/" gives null and so a 404. The loop variable must stay a
// reference, because the returned pointer has to point into kRoutes and not at a copy.
const Route* FindRoute(std::string_view path) {
  for (const auto& r : kRoutes)
    if (r.path == path) return &r;
  return nullptr;
}

}  // namespace

base::http::Response writeJSON(Status status, const boost::json::value& value) {
  return base::http::Response::Json(status, base::WriteJson(value));
}

base::http::Response writeErr(Status status, std::string_view text) {
  return writeJSON(status, ResultJson(std::string(text)));
}

Server::Server(live::State& state, scale::Reader* reader, config::Config cfg, std::string cfgPath,
               const base::Logger& log, base::Clock& clock)
    : state_(state),
      reader_(reader),
      cfgPath_(std::move(cfgPath)),
      log_(log),
      clock_(clock),
      cfg_(std::move(cfg)) {}

void Server::SetVersion(std::string version) { version_ = std::move(version); }

void Server::SetShutdown(std::function<void()> stop) {
  std::lock_guard lock(mu_);
  stop_ = std::move(stop);
}

void Server::SetLimits(base::http::ServerLimits limits) { limits_ = limits; }

net::ip::tcp::endpoint Server::local_endpoint() const {
  std::lock_guard lock(mu_);
  return local_;
}

// The handler holds a bare `this`, so the Server must outlive whatever HTTP server was given it.
base::http::Handler Server::Handler() {
  return [this](Request& req) { return cors(req); };
}

// The guard's own refusals carry no cross-origin headers. When an allowed Origin was sent,
// whatever Route returns does get them, its 404 and 405 included, so the page can read the reason.
net::awaitable<base::http::Response> Server::cors(Request& req) {
  // The port of the listen address is never compared, and the usual loopback names pass without the
  // configuration; only another loopback address needs the listen host.
  std::string listen;
  {
    // Copied in a block of its own, so that the lock is gone before the co_await on Route:
    // handlers lock mu_ again, and a std::mutex must not be locked twice by one thread.
    std::lock_guard lock(mu_);
    listen = cfg_.listen;
  }
  if (!hostAllowed(req.Header("Host"), listen))
    co_return Response::PlainText(Status::forbidden, "host not allowed");

  const bool options = req.method_text() == "OPTIONS";
  bhttp::fields cors_headers;
  const std::string_view origin = req.Header("Origin");
  if (!origin.empty()) {
    if (!originAllowed(origin)) co_return Response::PlainText(Status::forbidden, "origin not allowed");
    // The reply names the one origin that asked, so Vary tells caches not to reuse it for another.
    cors_headers.set(bhttp::field::access_control_allow_origin, origin);
    cors_headers.insert(bhttp::field::vary, "Origin");
    if (options) {
      cors_headers.set(bhttp::field::access_control_allow_methods, "GET, POST, OPTIONS");
      cors_headers.set(bhttp::field::access_control_allow_headers, "Content-Type");
      cors_headers.set(bhttp::field::access_control_max_age, "600");
    }
  }

  Response response;
  // An OPTIONS request ends here with 204 for any path, even one that Route would answer with 404.
  if (options) {
    response.status = Status::no_content;
  } else {
    response = co_await Route(req);
  }
  for (const auto& field : cors_headers) response.headers.insert(field.name_string(), field.value());
  co_return response;
}

net::awaitable<base::http::Response> Server::Route(Request& req) {
  const auto* route = FindRoute(req.path());
  if (!route) co_return Response::PlainText(Status::not_found, "404 page not found");
  if (req.method_text() != route->method) {
    Response r = Response::PlainText(Status::method_not_allowed, "method not allowed");
    r.headers.set(bhttp::field::allow, route->method);
    co_return r;
  }
  const std::string_view path = route->path;
  if (path == "/live") co_return handleLive();
  if (path == "/sniff") co_return handleSniff();
  if (path == "/ports") co_return handlePorts();
  if (path == "/config") co_return handleConfig();
  if (path == "/presets") co_return handlePresets();
  if (path == "/test-parse") co_return co_await handleTestParse(req);
  if (path == "/profile") co_return co_await handleProfile(req);
  // Only "/shutdown" is left at this point. A new row in kRoutes needs its own branch above, or
  // its requests would end up here.
  co_return handleShutdown(co_await net::this_coro::executor);
}

base::http::Response Server::handleLive() {
  const live::LiveSnapshot snap = state_.Snapshot(clock_.Now());
  std::string plate_mode;
  {
    std::lock_guard lock(mu_);
    plate_mode = cfg_.plate.mode;
  }
  return Response::Json(Status::ok, LiveJsonText(snap, plate_mode, version_));
}

base::http::Response Server::handleSniff() {
  boost::json::array frames;
  if (reader_) {
    for (const auto& f : reader_->Sniff()) frames.push_back(FrameJson(f.At, f.ASCII, f.Hex, f.Parsed, f.Err));
  }
  return writeJSON(Status::ok, SniffJson(std::move(frames)));
}

// A failed listing still answers 200, with an empty list and the reason in `err`.
base::http::Response Server::handlePorts() {
  auto listed = scale::ListSerialPorts();
  if (!listed) {
    log_.Warn("listing serial ports failed", {{"err", listed.error()}});
    return writeJSON(Status::ok, PortsJson({}, listed.error().message));
  }
  return writeJSON(Status::ok, PortsJson(*listed, std::nullopt));
}

// Masks a copy, since cfg_ must keep the real secrets: handleProfile saves a copy of it to the
// file. An empty token stays empty, which shows that none is set.
base::http::Response Server::handleConfig() {
  config::Config copy;
  {
    std::lock_guard lock(mu_);
    copy = cfg_;
  }
  if (!copy.plate.token.empty()) copy.plate.token = kMasked;
  copy.plate.pollUrl = maskURL(copy.plate.pollUrl);
  return writeJSON(Status::ok, config::ConfigToJson(copy));
}

base::http::Response Server::handlePresets() { return writeJSON(Status::ok, PresetsJson()); }

// Reads, parses and decodes in turn and stops at the first failure; `refusal` is written only when
// the result is false. `decode` and `refusal` are used after a suspension, so they must live until
// the caller's co_await ends.
net::awaitable<bool> Server::decodeBody(
    Request& req, const std::function<base::Result<void>(const boost::json::value&)>& decode,
    Response* refusal) {
  std::string body;
  const auto status = co_await req.ReadBody(kMaxBodyBytes, &body);
  if (status == base::http::BodyStatus::kTooLarge) {
    *refusal = writeErr(Status::payload_too_large, "request too large");
    // The rest of the body stays unread on the wire.
    refusal->close = true;
    co_return false;
  }
  if (status == base::http::BodyStatus::kFailed) {
    *refusal = writeErr(Status::bad_request, std::string(kInvalidBody) + "unexpected end of the body");
    refusal->close = true;
    co_return false;
  }
  // From here on the body has been read whole, so the refusals below do not ask to close the
  // connection.
  auto value = ParseBody(body);
  if (!value) {
    *refusal = writeErr(Status::bad_request, std::string(kInvalidBody) + value.error().message);
    co_return false;
  }
  if (auto r = decode(*value); !r) {
    *refusal = writeErr(Status::bad_request, std::string(kInvalidBody) + r.error().message);
    co_return false;
  }
  co_return true;
}

// A trial that fails is still a 200 whose JSON has ok false; only an unusable body gives a
// refusal.
net::awaitable<base::http::Response> Server::handleTestParse(Request& req) {
  TestParseRequest parsed;
  Response refusal;
  const bool ok = co_await decodeBody(
      req,
      [&parsed](const boost::json::value& v) {
        return DecodeTestParseRequest(v, &parsed, base::Strictness::kLenient);
      },
      &refusal);
  if (!ok) co_return refusal;
  co_return writeJSON(Status::ok, TestParseJson(RunTestParse(parsed, clock_.Now())));
}

// Applies the new profile in a fixed order: the running reader, the file, then cfg_. A failure at
// any step answers with an error and leaves cfg_ as it was.
net::awaitable<base::http::Response> Server::handleProfile(Request& req) {
  std::optional<boost::json::value> raw;
  Response refusal;
  const bool ok = co_await decodeBody(
      req,
      [&raw](const boost::json::value& v) {
        // The profile is only captured as JSON here, because resolving it needs the current
        // profile, which has to be read under mu_.
        base::JsonFields fields;
        fields.Raw("profile", &raw);
        return fields.Decode(v, base::Strictness::kStrict);
      },
      &refusal);
  if (!ok) co_return refusal;
  if (!raw || raw->is_null()) co_return writeErr(Status::bad_request, "profile is required");

  // Held across resolving, validating, switching the reader and saving, so that two changes never
  // interleave and no request sees a configuration that the file does not hold. No co_await below.
  std::lock_guard lock(mu_);
  // Serves twice: as the base for resolving the new profile and as the one to return to if saving
  // fails.
  const scale::Profile rollback = cfg_.scale.profile;
  auto resolved = scale::ResolveProfile(*raw, rollback);
  if (!resolved) co_return writeErr(Status::bad_request, "invalid profile: " + resolved.error().message);

  config::Config copy = cfg_;
  copy.scale.profile = *resolved;
  std::string problems;
  if (auto r = scale::Validate(*resolved); !r) problems = r.error().message;
  if (auto r = copy.Validate(); !r) {
    if (!problems.empty()) problems.push_back('\n');
    problems += r.error().message;
  }
  if (!problems.empty()) co_return writeErr(Status::bad_request, problems);

  // The reader goes first, so a profile that it refuses never reaches the file. With the scale
  // disabled the profile is still checked and saved.
  if (reader_) {
    if (auto r = reader_->Reconfigure(*resolved); !r)
      co_return writeErr(Status::bad_request, r.error().message);
  }
  if (auto r = config::Save(cfgPath_, copy); !r) {
    // The reader already has the new profile, so it is switched back to match cfg_. If that fails
    // too, the failure is only logged and the caller still gets the save error.
    if (reader_) {
      if (auto back = reader_->Reconfigure(rollback); !back)
        log_.Error("rolling back the scale profile failed", {{"err", back.error()}});
    }
    co_return writeErr(Status::internal_server_error, "saving config failed: " + r.error().message);
  }
  cfg_ = std::move(copy);
  co_return writeJSON(Status::ok, ResultJson(std::nullopt));
}

// The name is checked before the stop function, so an agent with another name answers 403 even
// when no stop is installed.
base::http::Response Server::handleShutdown(const net::any_io_executor& executor) {
  std::string name;
  std::function<void()> stop;
  {
    std::lock_guard lock(mu_);
    name = cfg_.deviceName;
    stop = stop_;
  }
  // rfind with start 0 can match only at the beginning: "kesto-baskool-app-2" passes,
  // "my-kesto-baskool-app" does not.
  if (name.rfind(kAppDevicePrefix, 0) != 0) return writeErr(Status::forbidden, kShutdownRefused);
  if (!stop) return writeErr(Status::service_unavailable, kShutdownUnavailable);
  log_.Info("shutdown requested by the app", {{"deviceName", name}});
  Response r = writeJSON(Status::ok, ResultJson(std::nullopt));
  // The stop runs on a task of its own; the graceful stop that it starts lets this reply go out first.
  net::post(executor, std::move(stop));
  return r;
}

namespace {

// The state of one stop, shared by the serving coroutine and the stop's own task.
struct StopState {
  // The timer serves as an event: at max it never expires by itself, so a wait lasts until
  // StopGracefully changes the expiry.
  explicit StopState(net::any_io_executor ex) : done(std::move(ex), net::steady_timer::time_point::max()) {}
  bool requested = false;
  net::steady_timer done;  // expires once the graceful stop has ended
};

// Takes both pointers by value, which keeps the server and the state alive until the stop has
// ended, though the coroutine runs detached.
net::awaitable<void> StopGracefully(std::shared_ptr<base::http::Server> http,
                                    std::shared_ptr<StopState> stop) {
  co_await http->Shutdown(kShutdownGrace);
  // Ends a pending wait, and lets a wait begun later return at once because this time has already
  // passed, so either side may come first.
  stop->done.expires_at(net::steady_timer::time_point::min());
}

}  // namespace

net::awaitable<base::Result<void>> Server::Serve(base::ContextPtr ctx, std::string listen) {
  // One strand for the accept loop, the stop and the timer that signals the stop's end.
  auto strand = net::make_strand(co_await net::this_coro::executor);
  co_return co_await net::co_spawn(strand, ServeOn(strand, std::move(ctx), std::move(listen)),
                                   net::use_awaitable);
}

net::awaitable<base::Result<void>> Server::ServeOn(net::any_io_executor strand, base::ContextPtr ctx,
                                                   std::string listen) {
  auto endpoint = base::ListenEndpoint(listen);
  if (!endpoint) co_return endpoint.error();
  auto http = std::make_shared<base::http::Server>(strand, Handler(), limits_, &log_);
  if (auto r = http->Listen(*endpoint); !r) co_return r.error();
  {
    std::lock_guard lock(mu_);
    local_ = http->local_endpoint();
  }

  auto stop = std::make_shared<StopState>(strand);
  base::CancelCallback on_cancel(ctx, [strand, http, stop] {
    // The cancel may come from another thread, so the callback only posts; the flag is set and the
    // stop started on the strand.
    net::post(strand, [strand, http, stop] {
      stop->requested = true;
      net::co_spawn(strand, StopGracefully(http, stop), net::detached);
    });
  });

  auto served = co_await http->Serve();
  // After a requested stop the end of the accept loop is expected: its result is dropped, and the
  // wait lets StopGracefully finish before the caller goes on. Without a request the loop ended by
  // itself and its result is returned.
  if (stop->requested) {
    // Changing the expiry completes a pending wait with an error code; as_tuple returns that code
    // as a value instead of throwing it.
    co_await stop->done.async_wait(net::as_tuple(net::use_awaitable));
    co_return base::Result<void>{};
  }
  co_return served;
}

}  // namespace kesto::api
