// A cancellation context shared by the agent's tasks: one Cancel stops every task that watches it and
// every context derived from it. Callbacks registered with OnCancel run once, on the thread that
// cancels; they should only hand work to an executor (close a socket, cancel a timer).
// Thread: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kesto::base {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A root context, cancelled only by its own Cancel.
  static ContextPtr Background();
  // A child that is cancelled with its parent or by its own Cancel; it keeps the parent alive.
  static ContextPtr WithCancel(const ContextPtr& parent);

  // Cancels this context and its children; a second call does nothing.
  void Cancel();
  bool Done() const;

  // Runs fn once when the context is cancelled; at once, on this thread, when it already is. Returns an
  // id for Remove (0 when fn already ran).
  std::uint64_t OnCancel(std::function<void()> fn);
  // Forgets a callback; when it is running on another thread, waits until it has returned.
  void Remove(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool done_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t running_ = 0;
  std::thread::id running_thread_;
  ContextPtr parent_;
  std::uint64_t parent_id_ = 0;
};

// Registers a callback for the lifetime of this object.
class CancelCallback {
 public:
  CancelCallback(ContextPtr ctx, std::function<void()> fn);
  ~CancelCallback();
  CancelCallback(const CancelCallback&) = delete;
  CancelCallback& operator=(const CancelCallback&) = delete;

 private:
  ContextPtr ctx_;
  std::uint64_t id_;
};

}  // namespace kesto::base
