/*
 * Waits on a timer that a cancelled context cuts short; SleepFor and WaitCancelled are both built
 * on SleepUntil.
 */
#include "base/context_wait.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace kesto::base {

namespace net = boost::asio;

net::awaitable<bool> SleepUntil(ContextPtr ctx, std::chrono::steady_clock::time_point t) {
  if (ctx->Done()) co_return false;
  auto ex = co_await net::this_coro::executor;
  // Shared with the cancel callback, whose posted handler may run after this coroutine has returned.
  auto timer = std::make_shared<net::steady_timer>(ex, t);
  // Cancel may come from another thread, and a timer must not be used from two threads at once, so
  // the timer is cancelled on this coroutine's executor.
  CancelCallback on_cancel(ctx, [timer, ex] { net::post(ex, [timer] { timer->cancel(); }); });
  co_await timer->async_wait(net::as_tuple(net::use_awaitable));
  // The context decides, not the timer's error: a cancel that lands just as the time runs out
  // still gives false.
  co_return !ctx->Done();
}

net::awaitable<bool> SleepFor(ContextPtr ctx, std::chrono::steady_clock::duration d) {
  co_return co_await SleepUntil(std::move(ctx), std::chrono::steady_clock::now() + d);
}

net::awaitable<void> WaitCancelled(ContextPtr ctx) {
  while (!ctx->Done()) co_await SleepUntil(ctx, std::chrono::steady_clock::time_point::max());
}

}  // namespace kesto::base
