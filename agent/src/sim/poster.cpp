/*
 * Delivers a plate text over HTTP and repeats the attempt until it is accepted as delivered or the
 * context ends. PostRetry drives Post, which builds the body with PlateBody, sends it and sorts
 * the answer by status; Sleep spaces the attempts. Targets, plate texts and log functions are
 * taken by reference or view, so the caller must keep them alive until the awaited coroutine
 * finishes.
 */
#include "sim/poster.h"

#include <fmt/format.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/json/object.hpp>

#include "base/context_wait.h"
#include "base/format.h"
#include "base/json_write.h"

namespace kesto::sim {

namespace http = boost::beast::http;

namespace {

// The status line as servers send it ("200 OK").
std::string StatusLine(unsigned status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, std::string_view(reason));
}

// An empty log function is allowed and drops the message.
void Log(const LogFn& log, const std::string& msg) {
  if (log) log(msg);
}

}  // namespace

std::string PlateBody(std::string_view camera, std::string_view plate) {
  boost::json::object body;
  body["camera"] = camera;
  body["confidence"] = kSimConfidence;
  body["plate"] = plate;
  // Line ends that the writer may append are stripped below, so the body ends with the closing
  // brace.
  std::string text = base::WriteJson(body);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

boost::asio::awaitable<base::Result<void>> Post(base::ContextPtr ctx, base::http::Client& client,
                                                const PlateTarget& target, std::string_view plate,
                                                const LogFn& log) {
  http::fields headers;
  headers.set(http::field::content_type, "application/json");
  headers.set("X-Ridedur-Token", target.token);
  auto r = co_await client.Do(http::verb::post, target.url, std::move(headers),
                              PlateBody(target.camera, plate), std::move(ctx));
  if (!r) co_return r.error();
  const std::string line = StatusLine(r->status);
  // Logged before the status is judged, so a 503 leaves this line and then the retry line from
  // PostRetry.
  Log(log, fmt::format("posted {} -> {}", base::Quote(plate), line));
  // A 401 or 404 passes this test and counts as success, so a wrong token is not retried.
  if (r->status >= 500) co_return base::MakeError("server error " + line);
  co_return base::Result<void>{};
}

boost::asio::awaitable<bool> PostRetry(base::ContextPtr ctx, base::http::Client& client,
                                       const PlateTarget& target, std::string_view plate, const LogFn& log) {
  // There is no limit on attempts. If the context has already ended, nothing is posted.
  while (!ctx->Done()) {
    auto r = co_await Post(ctx, client, target, plate, log);
    if (r) co_return true;
    Log(log, fmt::format("post {} failed (retrying): {}", base::Quote(plate), r.error().message));
    if (!co_await Sleep(ctx, kRetryWait)) co_return false;
  }
  co_return false;
}

boost::asio::awaitable<bool> Sleep(base::ContextPtr ctx, std::chrono::nanoseconds d) {
  // Saturated: a wait of centuries must not wrap the clock around into the past. The deadline is worked
  // out before the co_await, outside any conditional expression.
  auto deadline = std::chrono::steady_clock::time_point::max();
  auto now = std::chrono::steady_clock::now();
  auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  // Comparing with the room left before adding avoids the overflow; a wait that does not fit keeps
  // the maximum as its deadline. A zero or negative wait gives a deadline that has already been
  // reached.
  if (wait < deadline - now) deadline = now + wait;
  co_return co_await base::SleepUntil(std::move(ctx), deadline);
}

}  // namespace kesto::sim
