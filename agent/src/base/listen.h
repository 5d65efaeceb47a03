// Listen addresses as the configuration and the command line write them ("host:port", "[v6]:port")
// and the text of a bound endpoint, for the agent's servers and the simulators.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kesto::base {

// The endpoint to listen on for `listen`, split at its last colon (brackets around the host are
// dropped): an empty host is every address (IPv6 and, on a dual-stack socket, IPv4), "localhost" is
// 127.0.0.1 and any other host must be an IP literal; host names are not resolved. The port is 0 to
// 65535 in decimal. Fails with "listen tcp <listen>: missing port in address", "...: invalid port" or
// "...: unknown host <host>".
Result<boost::asio::ip::tcp::endpoint> ListenEndpoint(std::string_view listen);

// "127.0.0.1:7791", "[::1]:7791".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace kesto::base
