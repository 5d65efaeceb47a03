#include "plate/poller.h"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

#include "base/context_wait.h"
#include "base/json_read.h"
#include "plate/text.h"
#include "plate/texts.h"

namespace kesto::plate {

namespace {

// Beyond this the time arithmetic would overflow; it lies far past any sensible setting.
constexpr std::int64_t kMaxPollIntervalMs = std::int64_t{365} * 24 * 3600 * 1000;

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

Poller::Poller(std::shared_ptr<base::http::Client> client, const base::Logger& log, const config::Plate& cfg,
               base::Clock* clock)
    : client_(std::move(client)), log_(log), cfg_(cfg), clock_(clock) {
  if (!client_) {
    base::http::ClientOptions options;
    options.timeout = kPollTimeout;
    options.body_limit = kPollBodyLimit;
    options.discard_limit = kPollBodyLimit;
    client_ = std::make_shared<base::http::Client>(options);
  }
  if (clock_ == nullptr) {
    own_clock_ = std::make_unique<base::SystemClock>();
    clock_ = own_clock_.get();
  }
  if (cfg_.letterMap) letters_ = LetterReplacer::Make(*cfg_.letterMap);
}

void Poller::SetHealthSink(HealthSink health) {
  std::unique_lock lock(mu_);
  health_ = std::move(health);
}

void Poller::Report(std::string_view health) const {
  HealthSink sink;
  {
    std::shared_lock lock(mu_);
    sink = health_;
  }
  if (sink) sink(std::string(health));
}

boost::asio::awaitable<base::Result<void>> Poller::PollOnce(base::ContextPtr ctx, Sink sink) {
  // The client's errors name the failed step and at most host and port, never the URL itself.
  if (auto target = base::http::ParseClientUrl(cfg_.pollUrl); !target)
    co_return base::MakeError(fmt::format("poll bad request: {}", target.error().message));
  auto response = co_await client_->Get(cfg_.pollUrl, ctx);
  if (!response) co_return base::MakeError(fmt::format("poll request failed: {}", response.error().message));
  if (response->status < 200 || response->status > 299)
    co_return base::MakeError(fmt::format("poll status {}", response->status));

  // The client keeps at most the first MiB and throws the rest away; an object that does not end
  // within it fails as incomplete.
  auto parsed = base::ParseJson(response->body);
  if (!parsed) co_return base::MakeError(fmt::format("poll bad json: {}", parsed.error().message));
  const boost::json::object* obj = nullptr;
  if (parsed->is_object()) {
    obj = &parsed->get_object();
  } else if (!parsed->is_null()) {
    co_return base::MakeError(
        fmt::format("poll bad json: json: cannot unmarshal {} into an object", KindName(*parsed)));
  }

  CleanedPlate plate =
      CleanPlate(ScalarString(Lookup(obj, cfg_.plateField)), letters_ ? &*letters_ : nullptr);
  if (plate.text.empty() || !plate.has_digit || RuneCount(plate.text) > kMaxPlateRunes)
    co_return base::Result<void>{};

  base::Timestamp t = clock_->Now();
  if (!last_raw_.empty() && plate.text == last_raw_ && base::Elapsed(last_at_, t) < cfg_.DedupWindow())
    co_return base::Result<void>{};
  last_raw_ = plate.text;
  last_at_ = t;

  Event event;
  event.raw = std::move(plate.text);
  if (!cfg_.confidenceField.empty()) event.confidence = ParseConfidence(Lookup(obj, cfg_.confidenceField));
  if (!cfg_.cameraField.empty()) event.camera = ScalarString(Lookup(obj, cfg_.cameraField));
  event.at = t;
  if (sink) sink(event);
  co_return base::Result<void>{};
}

boost::asio::awaitable<base::Result<void>> Poller::Run(base::ContextPtr ctx, Sink sink) {
  // Capped so that the tick arithmetic cannot overflow, whatever the configuration says.
  auto period = cfg_.pollIntervalMs > 0
                    ? std::chrono::milliseconds(std::min(cfg_.pollIntervalMs, kMaxPollIntervalMs))
                    : kDefaultPollInterval;
  auto next = std::chrono::steady_clock::now();
  bool failing = false;
  for (;;) {
    // Whatever one poll throws, it is a failed poll: the loop goes on.
    base::Result<void> r;
    try {
      r = co_await PollOnce(ctx, sink);
    } catch (const std::exception& e) {
      r = base::MakeError(fmt::format("poll failed: {}", e.what()));
    }
    if (!r) {
      Report(kHealthError);
      // One line per run of failures: a camera that stays away does not flood the log.
      if (!failing) log_.Warn("plate poll failed", {{"err", r.error()}});
      failing = true;
    } else {
      Report(kHealthActive);
      failing = false;
    }
    // A fixed rate from the start; ticks missed during a long poll collapse into one at once.
    next += period;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next += ((now - next) / period) * period;
    if (!co_await base::SleepUntil(ctx, next)) break;
  }
  Report(kHealthStopped);
  co_return base::Result<void>{};
}

std::unique_ptr<Poller> NewPoller(std::shared_ptr<base::http::Client> client, const base::Logger& log,
                                  const config::Plate& cfg) {
  return std::make_unique<Poller>(std::move(client), log, cfg);
}

const boost::json::value* Lookup(const boost::json::object* obj, std::string_view path) {
  if (obj == nullptr) return nullptr;
  const boost::json::value* cur = nullptr;
  const boost::json::object* at = obj;
  for (;;) {
    auto dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (at == nullptr) return nullptr;
    auto it = at->find(part);
    if (it == at->end()) return nullptr;
    cur = &it->value();
    if (dot == std::string_view::npos) return cur;
    path.remove_prefix(dot + 1);
    at = cur->if_object();
  }
}

}  // namespace kesto::plate
