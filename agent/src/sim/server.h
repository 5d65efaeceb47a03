// The indicator simulator's TCP server: every connected client gets the same frame at each tick, as a
// weighbridge indicator with several listeners would send it. Bytes the clients send (a demand command)
// are read and ignored; a client that stops reading is dropped once a write has stalled for 2 s.
// Thread: Serve runs on a one-thread executor (or a strand); the clients live on it too.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "sim/generator.h"

namespace kesto::sim {

// Takes one plain log message.
using LogFn = std::function<void(std::string_view)>;

// How long a write to a client may stall before the client is dropped.
inline constexpr std::chrono::seconds kWriteDeadline{2};
// The fastest broadcast: a rate above this many frames per second is taken as this one.
inline constexpr std::int64_t kMaxHz = 1000;
// Frames kept for a client whose write is still in flight: more than the write deadline can gather at
// kMaxHz, so the deadline decides; the bound only caps the memory.
inline constexpr std::size_t kMaxQueuedFrames = 4096;

// The broadcast period for a rate: one second divided by hz, with hz below 1 taken as 1 and above kMaxHz
// as kMaxHz.
std::chrono::nanoseconds BroadcastPeriod(std::int64_t hz);

// Serves `listener` until ctx ends, then closes the listener and every client and returns no error; a
// failure to accept while ctx is still running is returned. `log` may be empty.
boost::asio::awaitable<base::Result<void>> Serve(base::ContextPtr ctx,
                                                 boost::asio::ip::tcp::acceptor listener, Generator generator,
                                                 std::int64_t hz, LogFn log);

}  // namespace kesto::sim
