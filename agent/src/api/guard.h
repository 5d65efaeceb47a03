// The host and origin guard in front of every route of the local HTTP interface. The interface listens
// on a loopback address only; the Host check keeps pages of other sites from reaching it through a name
// that resolves to loopback (DNS rebinding), the Origin check keeps other pages' scripts out.
// Pure functions: no I/O, safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace kesto::api {

// The origins under which the desktop program serves its pages (its custom scheme, and the http and
// https origins of its local host name), then the three development origins of the interface.
inline constexpr std::array<std::string_view, 6> kAllowedOrigins = {
    "velmora://app.localhost", "http://app.localhost",  "https://app.localhost",
    "http://localhost:4200",   "http://localhost:4400", "http://localhost:4410",
};

// Whether an Origin value is one of kAllowedOrigins, compared byte for byte.
bool originAllowed(std::string_view origin);

// Whether a Host header value names this interface: "localhost", 127.0.0.1 or ::1 whatever the port, or
// the loopback IP literal of the configured listen address ("host:port"). The port is never compared.
bool hostAllowed(std::string_view host, std::string_view listen);

// Splits "host:port" or "[host]:port" into its parts; false when there is no port or the host is
// malformed (too many colons, stray brackets). The port is not checked.
bool SplitHostPort(std::string_view hostport, std::string_view* host, std::string_view* port);

}  // namespace kesto::api
