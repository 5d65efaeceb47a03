// The client side of the fuzz targets that speak HTTP to one of the agent's servers: the input is
// written on one loopback connection, which is then half-closed, and the reply is read to its end.
// Each client connects from its own loopback address (127.1.0.0 to 127.254.255.255 in turn), so that
// the waiting state of closed connections never ties up the ports other programs on this computer use.
#pragma once

#include <netinet/in.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace kesto::fuzz {

// The target's server and client, built on first use and kept for the whole run.
template <class Harness>
Harness& Lasting() {
  static Harness* harness = new Harness();
  return *harness;
}

class LoopbackClient {
 public:
  // Sends the bytes to `server` and runs `io` until the reply has been read to its end and `settled`
  // holds (the server has let go of the connection); `io` runs the server too.
  void Exchange(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& server,
                const std::uint8_t* data, std::size_t size, const std::function<bool()>& settled) {
    namespace net = boost::asio;
    net::ip::tcp::socket client(io);
    client.open(net::ip::tcp::v4());
    // Let the port be picked at connect time, per address pair, instead of reserving one at bind.
    const int on = 1;
    ::setsockopt(client.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    next_ = (next_ + 1) % (254u << 16);
    client.bind({net::ip::address_v4((127u << 24) | ((1u << 16) + next_)), 0});
    // Asynchronous steps, so that the signals libFuzzer's timers raise never break a blocking call.
    bool done = false;
    std::string reply;
    client.async_connect(server, [&](boost::system::error_code ec) {
      if (ec) std::abort();
      net::async_write(client, net::buffer(data, size), [&](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        client.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        net::async_read(client, net::dynamic_buffer(reply),
                        [&](boost::system::error_code, std::size_t) { done = true; });
      });
    });
    while (!done || !settled()) io.run_one();
  }

 private:
  std::uint32_t next_ = 0;
};

}  // namespace kesto::fuzz
