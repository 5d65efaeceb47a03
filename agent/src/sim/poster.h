// The camera simulator's delivery of one plate to the agent's push receiver: a JSON post with the
// shared token, retried every second while the receiver cannot be reached or fails (status 500 and
// above); any other answer, refusals included, counts as delivered.
// Thread: the coroutines run on a one-thread executor (or a strand), where cancellation is delivered.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "sim/server.h"

namespace kesto::sim {

// Where and as whom plates are posted.
struct PlateTarget {
  std::string url;
  std::string token;   // sent as X-Ridedur-Token, never logged
  std::string camera;  // camera name in the body
};

// The confidence every simulated sighting carries.
inline constexpr double kSimConfidence = 0.93;
// The wait before a failed delivery is tried again.
inline constexpr std::chrono::seconds kRetryWait{1};

// {"camera":...,"confidence":0.93,"plate":...} in this order, without a line end.
std::string PlateBody(std::string_view camera, std::string_view plate);

// One post. A request that cannot be built, a transport failure and a status of 500 or above
// ("server error 503 Service Unavailable") are errors; the status line is logged otherwise.
boost::asio::awaitable<base::Result<void>> Post(base::ContextPtr ctx, base::http::Client& client,
                                                const PlateTarget& target, std::string_view plate,
                                                const LogFn& log);

// Posts until delivered (true) or until ctx ends (false), waiting kRetryWait after each failure.
boost::asio::awaitable<bool> PostRetry(base::ContextPtr ctx, base::http::Client& client,
                                       const PlateTarget& target, std::string_view plate, const LogFn& log);

// Waits `d`; false when ctx ended first.
boost::asio::awaitable<bool> Sleep(base::ContextPtr ctx, std::chrono::nanoseconds d);

}  // namespace kesto::sim
