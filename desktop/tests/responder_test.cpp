#include "framework/responder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmora::framework {
namespace {

struct Seen {
  int answers = 0;
  bool ok = false;
  std::string body;
  std::thread::id thread;
};

Responder Recording(Seen& seen) {
  return Responder([&seen](bool ok, const std::string& body) {
    ++seen.answers;
    seen.ok = ok;
    seen.body = body;
    seen.thread = std::this_thread::get_id();
  });
}

// Bounded: the loop runs until the answer came, never longer than a few seconds.
void RunLoopUntil(const Seen& seen) {
  for (int i = 0; i < 5000 && seen.answers == 0; ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

TEST(ResponderTest, AnswersOnTheMainThreadAtOnce) {
  Seen seen;
  Recording(seen).Resolve(boost::json::value{{"a", 1}});
  EXPECT_EQ(seen.answers, 1);
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

// WebKit may only be touched from the main thread: an answer from a worker waits for the main loop,
// even while the loop does not run and the worker could take its context.
TEST(ResponderTest, AWorkersAnswerIsDeliveredOnTheMainThread) {
  Seen seen;
  Responder responder = Recording(seen);
  std::thread worker([responder] { responder.Reject("from a worker"); });
  worker.join();
  EXPECT_EQ(seen.answers, 0);
  RunLoopUntil(seen);
  EXPECT_EQ(seen.answers, 1);
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.body, "from a worker");
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

TEST(ResponderTest, OnlyTheFirstAnswerCounts) {
  Seen seen;
  Responder responder = Recording(seen);
  responder.Resolve(nullptr);
  responder.Reject("late");
  EXPECT_TRUE(responder.answered());
  EXPECT_EQ(seen.answers, 1);
  EXPECT_EQ(seen.body, "null");
}

TEST(ResponderTest, DroppedUnansweredOnAWorkerAnswersOnTheMainThread) {
  Seen seen;
  {
    Responder responder = Recording(seen);
    std::thread worker([moved = std::move(responder)] { (void)moved; });
    worker.join();
  }
  RunLoopUntil(seen);
  EXPECT_EQ(seen.answers, 1);
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.body, "the command ended without an answer");
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace velmora::framework
