// A loopback port for a server that a test starts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace velmora::testing {

// A TCP port on 127.0.0.1 that was free a moment ago. It is drawn below the kernel's ephemeral range,
// which port 0 and every outgoing connection draw from: a port the kernel handed out and the test
// closed can go to a connection of a test running beside it before its server binds the port. Below
// that range only a test's own choice binds a port. The fixed ports the programs use are below 10000.
inline int FreeLoopbackPort() {
  constexpr int kFirstChosen = 10000;
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const auto bound = [](int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int got = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      socklen_t size = sizeof addr;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) got = ntohs(addr.sin_port);
    }
    if (fd >= 0) close(fd);
    return got;
  };
  if (ephemeral_low > kFirstChosen + 1000) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> port(kFirstChosen, ephemeral_low - 1);
    for (int tries = 0; tries < 100; ++tries) {
      const int got = bound(port(pick));
      if (got > 0) return got;
    }
  }
  return bound(0);
}

}  // namespace velmora::testing
