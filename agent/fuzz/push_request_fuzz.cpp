// Requests to the camera push receiver as a camera sends them, on one loopback connection each: routing,
// the payload's media type or sniffed form, JSON, XML, URL-encoded and multipart bodies, extraction and
// cleaning, up to the sighting handed on. The receiver allows every loopback source, so that no request
// stops at the token; its clock moves a second per input, so that the rate limit lets each input in.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/logger.h"
#include "config/config.h"
#include "fuzz_support.h"
#include "loopback.h"
#include "plate/push_server.h"

namespace {

namespace net = boost::asio;

kesto::config::Plate PlateSettings() {
  kesto::config::Plate plate;
  plate.mode = "push";
  plate.listen = "127.0.0.1:0";
  plate.token = "0123456789abcdef";
  plate.vendor = "auto";
  plate.allowedIps = std::vector<std::string>{"127.0.0.0/8"};
  plate.letterMap = std::map<std::string, std::string>{{"O", "0"}, {"ي", "ی"}};
  return plate;
}

struct Harness {
  net::io_context io;
  kesto::base::Logger log = kesto::base::Logger::Discard();
  kesto::base::ManualClock clock{kesto::fuzz::ReceiveTime().wall};
  kesto::plate::PushServer push{log, PlateSettings(), clock};
  net::ip::tcp::endpoint endpoint;
  kesto::fuzz::LoopbackClient client;
  std::size_t sightings = 0;

  Harness() {
    auto& limits = push.limits();
    limits.header_timeout = limits.request_timeout = limits.write_timeout = limits.idle_timeout =
        std::chrono::seconds(2);
    auto run = push.Run(kesto::base::Context::Background(), [this](const kesto::plate::Event& e) {
      if (e.raw.empty() || (e.confidence && !(*e.confidence >= 0 && *e.confidence <= 100))) std::abort();
      ++sightings;
    });
    net::co_spawn(io, std::move(run), net::detached);
    while (push.Addr().empty()) io.run_one();
    const std::string addr = push.Addr();
    const auto colon = addr.rfind(':');
    endpoint = {net::ip::make_address(addr.substr(0, colon)),
                static_cast<unsigned short>(std::stoi(addr.substr(colon + 1)))};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& h = kesto::fuzz::Lasting<Harness>();
  h.clock.Advance(std::chrono::seconds(1));
  h.client.Exchange(h.io, h.endpoint, data, size, [] { return true; });
  h.io.poll();  // what the closed connection still has to do
  return 0;
}
