// The simulator subcommands of the agent program: "sim-scale" serves indicator frames of a scenario
// over TCP, "sim-plate" posts plate texts to the push receiver at a fixed pace. Each reads its own
// flags, logs plain time-stamped lines and runs until its context ends (or, for "sim-plate -once",
// after one pass over the plates).
// Thread: each subcommand blocks its caller and runs its I/O on one thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sim/server.h"

namespace kesto::sim {

// Waits between the sends of one plate.
inline constexpr std::chrono::milliseconds kRepeatGap{200};
// The time out of one post, for the whole exchange.
inline constexpr std::chrono::seconds kPostTimeout{5};
// A pass that waited for nothing (no sends, no delay) is followed by this pause, so that no flags can
// make the camera simulator spin.
inline constexpr std::chrono::seconds kIdlePassPause{1};

// "sim-scale": the arguments after the subcommand's name. Flag errors, an unknown format or scenario
// and a listen failure are returned; a stop ends it without error. `err` takes flag messages and the
// log.
base::Result<void> Scale(const base::ContextPtr& ctx, const std::vector<std::string>& args,
                         std::ostream& err = std::cerr);

// "sim-plate": as Scale; an empty token is refused with "-token is required".
base::Result<void> Plate(const base::ContextPtr& ctx, const std::vector<std::string>& args,
                         std::ostream& err = std::cerr);

// A duration as "1h2m3.5s", "500ms", "-1.5h" or "0" (units ns, us, µs, ms, s, m, h); an error for
// anything else and for values beyond 64-bit nanoseconds.
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// A log function writing "YYYY/MM/DD HH:MM:SS message" lines in local time to `out`, one at a time.
LogFn PlainLog(std::ostream& out);

}  // namespace kesto::sim
