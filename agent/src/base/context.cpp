/*
 * Spreads one cancellation to registered callbacks and child contexts. A child registers its own
 * Cancel with its parent, so a cancel walks down the tree on the calling thread. Each context
 * guards its state with its own mutex, which is released while a callback runs.
 */
#include "base/context.h"

#include <utility>
#include <vector>

namespace kesto::base {

Context::~Context() {
  // An id of 0 means the parent was already cancelled when the child was made, so nothing is
  // registered there.
  if (parent_ != nullptr && parent_id_ != 0) parent_->Remove(parent_id_);
}

ContextPtr Context::Background() { return std::make_shared<Context>(); }

ContextPtr Context::WithCancel(const ContextPtr& parent) {
  auto child = std::make_shared<Context>();
  child->parent_ = parent;
  std::weak_ptr<Context> weak = child;
  // The parent holds only a weak reference, so a forgotten child is freed; its destructor unregisters.
  std::uint64_t id = parent->OnCancel([weak] {
    if (auto c = weak.lock()) c->Cancel();
  });
  std::lock_guard lock(child->mu_);
  child->parent_id_ = id;
  return child;
}

void Context::Cancel() {
  std::unique_lock lock(mu_);
  if (done_) return;
  done_ = true;
  // Callbacks run one at a time, outside the lock, so that they may register or remove others.
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    std::uint64_t id = it->first;
    std::function<void()> fn = std::move(it->second);
    callbacks_.erase(it);
    // Remove reads these two to tell whether the callback it must forget is still running, and on
    // which thread.
    running_ = id;
    running_thread_ = std::this_thread::get_id();
    lock.unlock();
    fn();
    lock.lock();
    running_ = 0;
    idle_.notify_all();
  }
}

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::uint64_t Context::OnCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      std::uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  // Called without the lock, because fn may use this context and the mutex is not recursive.
  fn();
  return 0;
}

void Context::Remove(std::uint64_t id) {
  if (id == 0) return;
  std::unique_lock lock(mu_);
  callbacks_.erase(id);
  // A callback that removes itself, or drops the last reference to its child context, must not
  // wait for its own return, which would never come.
  if (running_thread_ != std::this_thread::get_id()) {
    idle_.wait(lock, [&] { return running_ != id; });
  }
}

CancelCallback::CancelCallback(ContextPtr ctx, std::function<void()> fn)
    : ctx_(std::move(ctx)), id_(ctx_->OnCancel(std::move(fn))) {}

CancelCallback::~CancelCallback() { ctx_->Remove(id_); }

}  // namespace kesto::base
