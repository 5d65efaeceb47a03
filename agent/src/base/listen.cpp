/*
 * Turns a configured listen text into a TCP endpoint and a bound endpoint back into text. The
 * functions share no state and look up no names, so the outcome depends on the text alone.
 */
#include "base/listen.h"

namespace kesto::base {

namespace net = boost::asio;

Result<net::ip::tcp::endpoint> ListenEndpoint(std::string_view listen) {
  const std::string text(listen);
  // The last colon separates the port, so "[::1]:7791" splits into "[::1]" and "7791".
  const auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return MakeError("listen tcp " + text + ": missing port in address");
  std::string host(listen.substr(0, colon));
  const std::string_view port = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long p = 0;
  // The tests run left to right, so std::stoul gets one to five digits and cannot throw; "+80"
  // fails on its sign, "65536" on the range.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      (p = std::stoul(std::string(port))) > 65535) {
    return MakeError("listen tcp " + text + ": invalid port");
  }
  net::ip::address addr;
  if (host.empty()) {
    addr = net::ip::address_v6::any();
  } else if (host == "localhost") {
    addr = net::ip::address_v4::loopback();
  } else {
    boost::system::error_code ec;
    addr = net::ip::make_address(host, ec);
    if (ec) return MakeError("listen tcp " + text + ": unknown host " + host);
  }
  return net::ip::tcp::endpoint(addr, static_cast<unsigned short>(p));
}

std::string EndpointText(const net::ip::tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace kesto::base
