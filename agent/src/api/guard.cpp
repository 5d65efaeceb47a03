/*
 * Decides whether a request's Origin and Host values are acceptable. The origin must equal a list
 * entry, while the host is split from its port, stripped of brackets and lowercased, then held
 * against fixed loopback names and finally the listen address. No state is kept between calls.
 */
#include "api/guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/ascii.h"

namespace kesto::api {
namespace {

std::string_view TrimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

// An IPv4 or IPv6 literal (no zone) in the loopback range; an IPv4 address mapped into IPv6 counts
// as that IPv4 address.
bool IsLoopbackLiteral(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), buf) != 1) return false;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, kLoopback6, 16) == 0) return true;
  return std::memcmp(buf, kMappedPrefix, 12) == 0 && buf[12] == 127;
}

}  // namespace

bool originAllowed(std::string_view origin) {
  return std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), origin) != kAllowedOrigins.end();
}

bool SplitHostPort(std::string_view hostport, std::string_view* host, std::string_view* port) {
  std::string_view h;
  std::size_t port_at;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    // A bracketed host needs a port: "[::1]:80" gives "::1" and "80", while "[::1]" fails.
    if (close + 1 >= hostport.size() || hostport[close + 1] != ':') return false;
    h = hostport.substr(1, close - 1);
    port_at = close + 2;
  } else {
    const auto colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return false;
    h = hostport.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return false;
    port_at = colon + 1;
  }
  // The port may be empty, as in "localhost:", and is not checked to be a number.
  const std::string_view p = hostport.substr(port_at);
  if (h.find_first_of("[]") != std::string_view::npos || p.find_first_of("[]") != std::string_view::npos)
    return false;
  *host = h;
  *port = p;
  return true;
}

bool hostAllowed(std::string_view host_header, std::string_view listen) {
  std::string_view host, port;
  // Without a port the split fails, so the whole header is taken as the host.
  if (!SplitHostPort(host_header, &host, &port)) host = host_header;
  const std::string name = base::AsciiLower(TrimBrackets(host));
  if (name == "::1" || name == "127.0.0.1" || name == "localhost") return true;

  std::string_view listen_host, listen_port;
  if (!SplitHostPort(listen, &listen_host, &listen_port)) return false;
  return IsLoopbackLiteral(name) && name == base::AsciiLower(TrimBrackets(listen_host));
}

}  // namespace kesto::api
