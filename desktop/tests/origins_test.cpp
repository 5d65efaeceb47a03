// The device agent must accept the origins under which this program serves its pages: the agent's
// allow-list is written in the agent's own sources, so this test holds the two programs together by
// asking the real agent binary with the origins the framework reports for the program's own context.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "framework/app.h"
#include "program/app_context.h"

namespace {

using namespace std::chrono_literals;

// One GET of /live with an Origin header; the whole reply, or empty when nothing answers.
std::string GetLive(int port, const std::string& origin) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

class AgentProcess {
 public:
  explicit AgentProcess(int port) {
    dir_ = std::filesystem::temp_directory_path() / ("velmora-origins-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const auto config = dir_ / "config.json";
    std::ofstream(config) << "{\"listen\": \"127.0.0.1:" << port
                          << "\", \"scale\": {\"enabled\": false}, \"plate\": {\"mode\": \"off\"}}\n";
    pid_ = fork();
    if (pid_ == 0) {
      execl(KESTO_AGENT_BIN, KESTO_AGENT_BIN, "-config", config.c_str(), "run", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~AgentProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST(PageOrigins, TheAgentAcceptsEveryOriginOfOurPages) {
  const velmora::framework::App app(velmora::program::BuildAppContext(), {}, {}, nullptr);
  const std::string& host = app.PageHost();
  const std::vector<std::string> ours = {app.PageOrigin(), "http://" + host, "https://" + host};
  const int port = velmora::testing::FreeLoopbackPort();
  AgentProcess agent(port);
  std::string first;
  for (int i = 0; i < 200 && first.empty(); ++i) {
    first = GetLive(port, ours[0]);
    if (first.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(first.empty()) << "the agent did not answer on port " << port;

  for (const auto& origin : ours) {
    const std::string reply = GetLive(port, origin);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << origin << "\n" << reply;
    EXPECT_NE(reply.find("Access-Control-Allow-Origin: " + origin + "\r\n"), std::string::npos) << origin;
  }
  // The check itself can fail: an origin that is not ours is refused.
  const std::string foreign = GetLive(port, "http://" + host + ".example");
  EXPECT_EQ(foreign.rfind("HTTP/1.1 403", 0), 0u) << foreign;
}

}  // namespace
