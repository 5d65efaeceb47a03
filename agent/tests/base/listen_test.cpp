/*
 * Feeds listen addresses to ListenEndpoint and compares one string per row, the endpoint's text on
 * success or the error's message on failure.
 */
#include "base/listen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

struct ListenCase {
  std::string name;
  std::string listen;
  std::string want;  // the endpoint's text, or the error's message
};

class ListenEndpointTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenEndpointTest, SplitsHostAndPortWithoutResolving) {
  const ListenCase& c = GetParam();
  auto endpoint = ListenEndpoint(c.listen);
  EXPECT_EQ(endpoint ? EndpointText(*endpoint) : endpoint.error().message, c.want);
}

// The port is what follows the last colon, so ::1:7791 gives host ::1 and port 7791, and the text
// form puts the brackets back. An empty host becomes the IPv6 unspecified address. Port 0 is
// accepted, but 70000 exceeds 65535, and a sign or a service name makes the port invalid. Apart
// from localhost, a host name is an error.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ListenEndpointTest,
    ::testing::ValuesIn(std::vector<ListenCase>{
        {"localhost_is_ipv4_loopback", "localhost:7790", "127.0.0.1:7790"},
        {"ipv4_literal", "127.0.0.2:80", "127.0.0.2:80"},
        {"bracketed_ipv6", "[::1]:7790", "[::1]:7790"},
        {"bare_ipv6_split_at_last_colon", "::1:7791", "[::1]:7791"},
        {"empty_host_is_every_address", ":7791", "[::]:7791"},
        {"port_zero_picks_one", "127.0.0.1:0", "127.0.0.1:0"},
        {"no_port", "127.0.0.1", "listen tcp 127.0.0.1: missing port in address"},
        {"empty_port", "127.0.0.1:", "listen tcp 127.0.0.1:: invalid port"},
        {"named_port", "127.0.0.1:http", "listen tcp 127.0.0.1:http: invalid port"},
        {"port_above_range", "127.0.0.1:70000", "listen tcp 127.0.0.1:70000: invalid port"},
        {"signed_port", "127.0.0.1:+80", "listen tcp 127.0.0.1:+80: invalid port"},
        {"host_name", "example.com:80", "listen tcp example.com:80: unknown host example.com"},
    }));

}  // namespace
}  // namespace kesto::base
