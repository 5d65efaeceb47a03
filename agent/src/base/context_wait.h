// Waiting in a coroutine until a time has passed or a context is cancelled, whichever comes first.
// The coroutine must run on a strand (or a one-thread executor), where the cancellation is delivered.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "base/context.h"

namespace kesto::base {

// True when the whole time passed, false when ctx was cancelled first (or already was).
boost::asio::awaitable<bool> SleepFor(ContextPtr ctx, std::chrono::steady_clock::duration d);
boost::asio::awaitable<bool> SleepUntil(ContextPtr ctx, std::chrono::steady_clock::time_point t);

// Returns once ctx is cancelled.
boost::asio::awaitable<void> WaitCancelled(ContextPtr ctx);

}  // namespace kesto::base
