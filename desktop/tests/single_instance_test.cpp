/*
 * Checks how a second launch hands its folder and arguments to the instance already running, over
 * a Unix socket and from both ends. HandOver first meets bare listeners that confirm, are gone or
 * never read, and then a real SingleInstance that answers from the main loop. In between, the
 * choice of the folder for the socket is checked by changing XDG_RUNTIME_DIR, which has to be set
 * before InstanceDir or Init is called. Whichever side blocks runs on its own thread, so that the
 * other can make progress.
 */
#include "framework/plugins/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace velmora::framework::plugins {
namespace {

namespace fs = std::filesystem;

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char name[] = "/tmp/instance-test-XXXXXX";
    dir_ = mkdtemp(name);
    socket_ = dir_ / "app.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A listener on the socket; `ack` decides whether it confirms what it read.
  int Listen() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy has no bound, so the path must fit sun_path. This one is 34 characters long,
    // against the 108 bytes Linux gives.
    std::strcpy(addr.sun_path, socket_.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From here on the kernel completes connections by itself, up to the backlog, even if nobody
    // calls accept. The test that never takes the message relies on this.
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
  }

  fs::path dir_;
  fs::path socket_;
};

TEST_F(HandOverTest, DeliversDirectoryAndArguments) {
  // Listening starts before the thread does, so HandOver can connect whichever thread runs first.
  const int listener = Listen();
  std::string received;
  std::thread peer([&] {
    const int client = accept(listener, nullptr, nullptr);
    char buf[512];
    // The message may come in several pieces. The loop ends only once the sender closes its
    // writing side, and the confirmation follows that, so a sender that kept it open while waiting
    // would block both threads.
    ssize_t n;
    while ((n = read(client, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    const char ack = '1';
    EXPECT_EQ(write(client, &ack, 1), 1);
    close(client);
  });
  // The last argument is one two-byte UTF-8 letter, to show that text beyond ASCII survives the
  // trip through JSON.
  EXPECT_EQ(HandOver(socket_, "/home/op", {"velmora-baskool", "--x", "\xD8\xA8"}),
            HandOverResult::kDelivered);
  // The peer writes `received`, so it may be read only after the join.
  peer.join();
  close(listener);
  auto message = boost::json::parse(received).as_object();
  EXPECT_EQ(message.at("cwd").as_string(), "/home/op");
  ASSERT_EQ(message.at("args").as_array().size(), 3u);
  EXPECT_EQ(message.at("args").as_array()[2].as_string(), "\xD8\xA8");
}

TEST_F(HandOverTest, NoListenerAfterEveryLook) {
  // A socket file left behind by an instance that ended answers no connection.
  const int stale = Listen();
  // Closing does not remove the socket file, so the path still exists but a connection to it is
  // refused.
  close(stale);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HandOver(socket_, "/", {}, 40, std::chrono::milliseconds(25)), HandOverResult::kNoListener);
  const auto spent = std::chrono::steady_clock::now() - start;
  // Forty looks have 39 pauses between them: 39 * 25 ms = 975 ms. Giving up after the first
  // refusal would end far sooner.
  EXPECT_GE(spent, std::chrono::milliseconds(39 * 25));
  EXPECT_LT(spent, std::chrono::milliseconds(5000));
}

TEST_F(HandOverTest, GivesUpWhenTheRunningInstanceNeverTakesIt) {
  // Listening but never reading, as an instance still starting (or stopped) does.
  const int listener = Listen();
  const auto start = std::chrono::steady_clock::now();
  // The connection itself succeeds through the backlog, so the wait that counts is the last
  // argument, 300 ms, and not the pauses between looks.
  EXPECT_EQ(HandOver(socket_, "/", {"a"}, 40, std::chrono::milliseconds(25), std::chrono::milliseconds(300)),
            HandOverResult::kNotTaken);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  close(listener);
}

TEST(InstanceDirTest, RuntimeFolderOrAPrivateOneOfOurOwn) {
  const char* old = g_getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from g_getenv may not survive the change of the variable.
  const std::string saved = old ? old : "";
  char name[] = "/tmp/runtime-test-XXXXXX";
  const fs::path runtime = mkdtemp(name);
  g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  auto dir = InstanceDir("ir.test.instance");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, runtime);

  g_unsetenv("XDG_RUNTIME_DIR");
  // The process id keeps this folder apart from that of another run of the suite at the same time.
  const std::string id = "ir.test.instance." + std::to_string(getpid());
  auto own = InstanceDir(id);
  ASSERT_TRUE(own.has_value()) << own.error().message;
  struct stat st {};
  ASSERT_EQ(stat(own->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder others may write into is refused.
  chmod(own->c_str(), 0777);
  EXPECT_FALSE(InstanceDir(id).has_value());
  fs::remove_all(*own);
  fs::remove_all(runtime);
  if (!saved.empty()) g_setenv("XDG_RUNTIME_DIR", saved.c_str(), TRUE);
}

}  // namespace
}  // namespace velmora::framework::plugins

namespace velmora::framework::plugins {
namespace {

// The running instance's side: a hand-over from the same user reaches the callback on the main loop.
TEST(SingleInstanceTest, RunningInstanceTakesAHandOverAndCallsBack) {
  char name[] = "/tmp/instance-run-XXXXXX";
  const std::filesystem::path runtime = mkdtemp(name);
  g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  Context context;
  context.identifier = "ir.test.handover";
  App app(context, {}, {}, nullptr);
  std::vector<std::string> got_args;
  std::string got_cwd;
  int calls = 0;
  // The callback runs within g_main_context_iteration on this thread, so these plain variables
  // need no lock.
  SingleInstance instance([&](App& from, const std::vector<std::string>& args, const std::string& cwd) {
    EXPECT_EQ(&from, &app);
    got_args = args;
    got_cwd = cwd;
    ++calls;
  });
  ASSERT_TRUE(instance.Init(app).has_value());
  const auto socket = runtime / "ir.test.handover.sock";
  ASSERT_TRUE(std::filesystem::exists(socket));

  HandOverResult result = HandOverResult::kNoListener;
  // HandOver blocks until it is answered, and the answer needs the loop turned below. Called on
  // this thread, it would wait in vain.
  std::thread second([&] { result = HandOver(socket, "/work", {"prog", "--flag"}); });
  // At most 500 turns of 10 ms, about five seconds, so a lost hand-over fails the checks and does
  // not hang.
  for (int i = 0; i < 500 && calls == 0; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  second.join();
  EXPECT_EQ(result, HandOverResult::kDelivered);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got_cwd, "/work");
  EXPECT_EQ(got_args, (std::vector<std::string>{"prog", "--flag"}));

  // Something that is not a hand-over is dropped without a call.
  std::atomic<bool> junk_done{false};
  std::thread junk([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      (void)!write(fd, "not json", 8);
      shutdown(fd, SHUT_WR);
      char c = 0;
      // Zero is a close and a negative result an error such as a reset. Either way no confirming
      // byte came.
      EXPECT_LE(read(fd, &c, 1), 0);
    }
    close(fd);
    junk_done = true;
  });
  for (int i = 0; i < 2000 && !junk_done; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  junk.join();
  EXPECT_EQ(calls, 1);

  // The socket file must be gone before the folder is removed, or the check after this would prove
  // nothing.
  instance.Shutdown();
  EXPECT_FALSE(std::filesystem::exists(socket));
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace velmora::framework::plugins
