#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kesto::base {
namespace {

TEST(ContextTest, CancelReachesChildrenAndCallbacksOnce) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithCancel(child);
  int calls = 0;
  CancelCallback cb(grandchild, [&] { ++calls; });
  EXPECT_FALSE(grandchild->Done());
  root->Cancel();
  root->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_EQ(calls, 1);
  // Registering after the cancellation runs the callback at once.
  grandchild->OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(ContextTest, ChildCancelLeavesParentAndRemovedCallbacksStayQuiet) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  bool called = false;
  {
    CancelCallback cb(root, [&] { called = true; });
  }
  child->Cancel();
  EXPECT_FALSE(root->Done());
  root->Cancel();
  EXPECT_FALSE(called);
}

TEST(ContextTest, RemoveWaitsForARunningCallback) {
  auto ctx = Context::Background();
  std::atomic<bool> entered{false}, finished{false};
  auto id = ctx->OnCancel([&] {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  std::thread canceller([&] { ctx->Cancel(); });
  for (int i = 0; i < 1000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ctx->Remove(id);
  EXPECT_TRUE(finished);
  canceller.join();
}

}  // namespace
}  // namespace kesto::base
