// The hostile camera as a program of its own, for the benches: serves one of its replies on
// 127.0.0.1 until it gets SIGINT or SIGTERM, then prints how many requests it answered and how many
// bytes it wrote.
// Usage: agent_hostile_camera PORT REPLY   (REPLY as HostileReplyNamed names it)
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/hostile_camera.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: agent_hostile_camera PORT REPLY\n");
    return 2;
  }
  std::string_view port_text = argv[1];
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  auto reply = kesto::testing::HostileReplyNamed(argv[2], R"({"plate":"12B34567","cam":"gate"})");
  if (ec != std::errc() || end != port_text.data() + port_text.size() || !reply) {
    std::fprintf(stderr, "agent_hostile_camera: bad port or reply name\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the camera's thread starts, so it inherits it
  kesto::testing::HostileCamera camera(*reply, port);
  std::printf("listening on 127.0.0.1:%u\n", camera.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  std::printf("requests %d bytes %llu\n", camera.requests(),
              static_cast<unsigned long long>(camera.bytes_sent()));
  return 0;
}
