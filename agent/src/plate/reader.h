// The plate reader as the agent's supervisor runs it, whether the push receiver or the camera poller:
// the sighting it hands on, the sink that takes it and the health reports it makes.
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
  // Where the health reports go; set before Run.
  virtual void SetHealthSink(HealthSink health) = 0;
  // Serves until `ctx` is cancelled; an error when the reader cannot start or fails while running.
  virtual boost::asio::awaitable<base::Result<void>> Run(base::ContextPtr ctx, Sink sink) = 0;
};

}  // namespace kesto::plate
