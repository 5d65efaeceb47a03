// The camera poller: the plate reader of the "poll" mode. It fetches one JSON object from the
// configured camera URL at a fixed rate, reads the plate, confidence and camera fields named in the
// configuration by dotted paths, cleans the plate text, drops repeats within the dedup window and hands
// new sightings to its sink. Error texts and log lines never carry the poll URL.
// Thread: Run polls one request at a time on the strand it runs on; SetHealthSink may be called from any
// thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/logger.h"
#include "config/config.h"
#include "plate/reader.h"
#include "plate/sighting.h"

namespace kesto::plate {

// The whole exchange of one poll, from sending to the end of the body.
inline constexpr std::chrono::milliseconds kPollTimeout{3000};
// Bytes of an answer that are read: the JSON object must end within them; as many more are thrown away.
inline constexpr std::size_t kPollBodyLimit = 1 << 20;
// The period when the configuration gives none.
inline constexpr std::chrono::milliseconds kDefaultPollInterval{1000};

class Poller : public Reader {
 public:
  // Copies the configuration. Without a client the poller makes one with kPollTimeout, without a clock
  // it uses the system clock; `log` and `clock` must outlive the poller.
  Poller(std::shared_ptr<base::http::Client> client, const base::Logger& log, const config::Plate& cfg,
         base::Clock* clock = nullptr);

  void SetHealthSink(HealthSink health) override;

  // Polls at once, then at every tick of pollIntervalMs, until ctx is cancelled; reports the health after
  // every poll and "stopped" at the end. A poll that throws counts as a failed one. Always returns no
  // error.
  boost::asio::awaitable<base::Result<void>> Run(base::ContextPtr ctx, Sink sink) override;

  // One poll: an error when the camera could not be asked or gave no JSON object; no error also when the
  // answer held no plate or a repeat.
  boost::asio::awaitable<base::Result<void>> PollOnce(base::ContextPtr ctx, Sink sink);

 private:
  void Report(std::string_view health) const;

  std::shared_ptr<base::http::Client> client_;
  const base::Logger& log_;
  const config::Plate cfg_;
  std::unique_ptr<base::Clock> own_clock_;
  base::Clock* clock_;
  std::optional<LetterReplacer> letters_;
  // Touched by the poll loop only.
  std::string last_raw_;
  base::Timestamp last_at_{};

  mutable std::shared_mutex mu_;
  HealthSink health_;
};

// The poller as the agent run builds it, on the system clock; `client` may be null.
std::unique_ptr<Poller> NewPoller(std::shared_ptr<base::http::Client> client, const base::Logger& log,
                                  const config::Plate& cfg);

// The value at a dotted path ("result.plate.text"): each part names a member of an object; a missing
// member or a value on the way that is not an object gives none. Arrays are not indexed.
const boost::json::value* Lookup(const boost::json::object* obj, std::string_view path);

}  // namespace kesto::plate
