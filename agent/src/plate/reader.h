// What the two plate readers (the push receiver and the camera poller) share: the sighting they hand
// on, the sink that takes it and the health reports they make.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace kesto::plate {

// One cleaned sighting handed to the sink.
struct Event {
  std::string raw;                   // the cleaned plate text
  std::optional<double> confidence;  // percent 0..100; none when the camera sent none usable
  std::string camera;                // may be empty
  base::Timestamp at;
};

// Takes each accepted sighting; runs on the request's task, so it may be called concurrently.
using Sink = std::function<void(const Event&)>;
// Takes a health text (texts.h); called when the reader starts, fails or stops.
using HealthSink = std::function<void(const std::string&)>;

class Reader {
 public:
  virtual ~Reader() = default;
  // Serves until `ctx` is cancelled; an error when the reader cannot start or fails while running.
  virtual boost::asio::awaitable<base::Result<void>> Run(base::ContextPtr ctx, Sink sink) = 0;
};

class HealthReporter {
 public:
  virtual ~HealthReporter() = default;
  virtual void SetHealthSink(HealthSink health) = 0;
};

}  // namespace kesto::plate
