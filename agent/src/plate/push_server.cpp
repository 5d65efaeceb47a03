/*
 * Runs the HTTP receiver from listen to shutdown and takes each request through route, method,
 * gate, optional sample and payload to the sink. RunOn owns the server on its coroutine frame and
 * sleeps on one timer until the context is cancelled or serving ends. Serve decides the reply and
 * leaves the payload to Handle, whose refusal it turns into a status. Requests run in parallel, so
 * the two sinks and the bound address are shared under one mutex, and sinks are copied out before
 * they are called.
 */
#include "plate/push_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

#include "base/listen.h"
#include "plate/form.h"
#include "plate/multipart.h"
#include "plate/text.h"
#include "plate/texts.h"

namespace kesto::plate {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using base::http::Request;
using base::http::Response;

namespace {

// Completion errors come back as values, so the cancelled timer wait in RunOn resumes normally
// instead of throwing.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr auto kStopGrace = std::chrono::seconds(3);

Response JsonOk() {
  Response r;
  r.status = bhttp::status::ok;
  r.headers.set(bhttp::field::content_type, "application/json");
  r.body = "{}\n";
  return r;
}

// The request's headers for a sample: canonical names, the Host header left out (it has its line).
HeaderList SampleHeaders(const Request& req) {
  HeaderList out;
  for (const auto& field : req.headers()) {
    std::string name = CanonicalHeaderKey(std::string_view(field.name_string()));
    if (name == "Host") continue;
    out.emplace_back(std::move(name), std::string(field.value()));
  }
  return out;
}

// The protocol of the request line; the request's fields are the head of a request message.
std::string Protocol(const Request& req) {
  // The version is a two-digit number, so 11 gives "HTTP/1.1". The cast is unchecked and holds
  // only while headers() refers to the head of a request.
  const auto& head = static_cast<const bhttp::request_header<>&>(req.headers());
  return "HTTP/" + std::to_string(head.version() / 10) + "." + std::to_string(head.version() % 10);
}

}  // namespace

PushServer::PushServer(const base::Logger& log, const config::Plate& plate, base::Clock& clock)
    : log_(log), cfg_(plate), clock_(clock), gate_(log, plate), samples_(plate.captureSamples, &clock) {
  vendor_ = cfg_.vendor.empty() ? "auto" : cfg_.vendor;
  if (cfg_.letterMap) letters_ = LetterReplacer::Make(*cfg_.letterMap);
  limits_.header_timeout = std::chrono::seconds(5);
  limits_.request_timeout = std::chrono::seconds(10);
  limits_.write_timeout = std::chrono::seconds(10);
  limits_.idle_timeout = std::chrono::seconds(10);
  // A camera keeps one or two connections; one sender cannot take the room of the others.
  limits_.max_connections = 256;
  // At 32 connections a peer, it takes eight peers at their limit to fill all 256.
  limits_.max_connections_per_peer = 32;
}

void PushServer::SetSampleDir(std::filesystem::path dir) { samples_.SetDir(std::move(dir)); }

void PushServer::SetSink(Sink sink) {
  std::unique_lock lock(mu_);
  sink_ = std::move(sink);
}

void PushServer::SetHealthSink(HealthSink health) {
  std::unique_lock lock(mu_);
  health_ = std::move(health);
}

std::string PushServer::Addr() const {
  std::shared_lock lock(mu_);
  return addr_;
}

void PushServer::Report(std::string_view health) const {
  // The callback is copied under the lock and called after it, so it may itself call SetHealthSink
  // or Addr without deadlock.
  HealthSink fn;
  {
    std::shared_lock lock(mu_);
    fn = health_;
  }
  if (fn) fn(std::string(health));
}

net::awaitable<base::Result<void>> PushServer::Run(base::ContextPtr ctx, Sink sink) {
  SetSink(std::move(sink));
  // The run's own state (the wake-up timer and its flags) is touched from the serving task and the
  // cancellation; one strand keeps those in order whatever executor the caller runs on.
  auto strand = net::make_strand(co_await net::this_coro::executor);
  auto task = RunOn(strand, std::move(ctx));
  base::Result<void> result = co_await net::co_spawn(strand, std::move(task), net::use_awaitable);
  co_return result;
}

net::awaitable<base::Result<void>> PushServer::RunOn(net::any_io_executor executor, base::ContextPtr ctx) {
  auto endpoint = base::ListenEndpoint(cfg_.listen);
  if (!endpoint) {
    Report(kHealthError);
    co_return endpoint.error();
  }
  base::http::Server server(
      executor, [this](Request& req) { return Serve(req); }, limits_, &log_);
  if (auto listened = server.Listen(*endpoint); !listened) {
    Report(kHealthError);
    co_return listened.error();
  }
  const std::string addr = base::EndpointText(server.local_endpoint());
  {
    std::unique_lock lock(mu_);
    addr_ = addr;
  }
  log_.Info("plate push receiver listening", {{"addr", addr}});
  Report(kHealthActive);

  // One timer wakes this task for either end: the context's cancellation or the end of serving.
  struct Waker {
    // With its expiry at the clock's maximum the timer does not run out in practice; a wait ends
    // through cancel().
    explicit Waker(net::any_io_executor ex) : timer(ex, net::steady_timer::time_point::max()) {}
    net::steady_timer timer;
    bool stop = false;
    std::optional<base::Result<void>> served;
  };
  auto waker = std::make_shared<Waker>(executor);
  net::co_spawn(executor, server.Serve(), [waker](std::exception_ptr e, base::Result<void> result) {
    // An exception becomes a plain error here, so served is set however the accept loop ends and
    // the waits below can finish.
    waker->served = e ? base::Result<void>(base::MakeError("plate push receiver failed")) : std::move(result);
    waker->timer.cancel();
  });
  base::CancelCallback on_cancel(ctx, [waker, executor] {
    // Cancellation may come from another thread, so the flag and the timer are touched only in a
    // handler posted to the strand.
    net::post(executor, [waker] {
      // The flag is set before cancel(): cancelling a timer nobody waits on wakes no one, and then
      // the loop's test of the flags is what ends it.
      waker->stop = true;
      waker->timer.cancel();
    });
  });
  while (!waker->stop && !waker->served) co_await waker->timer.async_wait(kTuple);

  // A requested stop wins when both ends came at once. Without one, even a clean return of the
  // accept loop is an error, since the receiver is then no longer serving.
  if (waker->served && !waker->stop) {
    Report(kHealthError);
    base::Result<void> result = std::move(*waker->served);
    if (result) result = base::MakeError("plate push receiver stopped serving");
    co_return result;
  }
  co_await server.Shutdown(kStopGrace);
  // The accept loop ends once the listener is closed; wait for it before the server goes away.
  while (!waker->served) co_await waker->timer.async_wait(kTuple);
  Report(kHealthStopped);
  co_return base::Result<void>{};
}

net::awaitable<Response> PushServer::Serve(Request& req) {
  // Scheme and host are cut off before unescaping, so an escaped slash cannot move the point where
  // the path begins.
  auto decoded = PathUnescape(TargetPath(req.path()));
  if (!decoded) co_return Response::PlainText(bhttp::status::bad_request, "Bad Request");
  const std::optional<Route> route = ParseRoute(*decoded);
  if (!route) co_return Response::PlainText(bhttp::status::not_found, "404 page not found");

  const std::string_view method = req.method_text();
  if (route->kind == RouteKind::kPlate && method != "GET" && method != "POST") {
    Response r = Response::PlainText(bhttp::status::method_not_allowed, "method not allowed");
    r.headers.set(bhttp::field::allow, "GET, POST");
    co_return r;
  }
  if (route->kind == RouteKind::kTollgate && method != "POST") {
    Response r = Response::PlainText(bhttp::status::method_not_allowed, "method not allowed");
    r.headers.set(bhttp::field::allow, "POST");
    co_return r;
  }

  // The gate comes after route and method, so a 404 or 405 does not reach it, and before the
  // sample, so a refused sender uses up no sample quota.
  switch (gate_.Admit(req, *route, clock_.Now().mono)) {
    case GateVerdict::kAdmitted:
      break;
    case GateVerdict::kUnauthorized:
      co_return Response::PlainText(bhttp::status::unauthorized, "unauthorized");
    case GateVerdict::kRateLimited:
      co_return Response::PlainText(bhttp::status::too_many_requests, "rate limit");
  }

  std::unique_ptr<Sample> sample;
  if (route->kind != RouteKind::kKeepAlive) {
    // These locals back the views and the pointer in sreq and must live until Start returns; the
    // sample turns them into text of its own.
    const HeaderList headers = SampleHeaders(req);
    const std::string remote = base::EndpointText(req.remote());
    const std::string protocol = Protocol(req);
    SampleRequest sreq{req.method_text(),  *decoded, req.query(), protocol,
                       req.Header("Host"), remote,   &headers};
    sample = samples_.Start(sreq, cfg_.token);
  }

  const PushResult<void> handled = co_await Handle(req, *route, sample.get());

  // The sample is saved only after handling, since its text carries the resulting status.
  if (sample) {
    const int status = handled ? 200 : StatusCode(handled.error());
    if (auto saved = sample->Save(samples_.dir(), status); !saved) {
      log_.Warn("plate sample not written", {{"err", saved.error()}});
    }
  }
  if (handled) {
    if (route->kind == RouteKind::kPlate) co_return Response{};
    co_return JsonOk();
  }
  if (handled.error() == Refusal::kBadRequest) {
    log_.Debug("plate push rejected",
               {{"path", RedactUri(*decoded, req.query(), cfg_.token)}, {"status", 400}});
  }
  co_return RefusalReply(handled.error());
}

net::awaitable<PushResult<void>> PushServer::Handle(Request& req, const Route& route, Sample* sample) {
  if (route.kind == RouteKind::kKeepAlive) {
    PushResult<void> read = co_await ReadKeepAlive(req);
    co_return read;
  }

  PushResult<Payload> payload = co_await ReadPayload(req, route, sample);
  if (!payload) co_return payload.error();

  const base::Timestamp now = clock_.Now();
  auto sighting =
      Extract(vendor_, payload->json ? &*payload->json : nullptr, payload->xml ? &*payload->xml : nullptr,
              payload->form ? &*payload->form : nullptr, now);
  if (!sighting) co_return Refusal::kBadRequest;
  CleanedPlate cleaned = CleanPlate(sighting->raw, letters_ ? &*letters_ : nullptr);
  // Length is checked after the letter map, which can lengthen or shorten the text, and is counted
  // in runes, so a letter of two UTF-8 bytes counts once.
  if (cleaned.text.empty() || RuneCount(cleaned.text) > kMaxPlateRunes) co_return Refusal::kBadRequest;
  // The camera gets the success reply but no event is made; an over-long text without a digit has
  // already been refused above.
  if (!cleaned.has_digit) co_return PushResult<void>{};

  Sink sink;
  {
    std::shared_lock lock(mu_);
    sink = sink_;
  }
  if (sink)
    sink(Event{std::move(cleaned.text), sighting->confidence, std::move(sighting->camera), sighting->at});
  co_return PushResult<void>{};
}

}  // namespace kesto::plate
