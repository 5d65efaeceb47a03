#include "api/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::api {
namespace {

using kesto::testing::PrintTo;

struct HostCase {
  std::string name;
  std::string host;
  std::string listen;
  bool allowed;
};

class HostAllowedTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAllowedTest, AllowsOnlyLoopbackNamesOfThisInterface) {
  EXPECT_EQ(hostAllowed(GetParam().host, GetParam().listen), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostAllowedTest,
                         ::testing::ValuesIn(std::vector<HostCase>{
                             {"ipv4_same_port", "127.0.0.1:7790", "127.0.0.1:7790", true},
                             {"ipv4_other_port", "127.0.0.1:9999", "127.0.0.1:7790", true},
                             {"ipv4_without_port", "127.0.0.1", "127.0.0.1:7790", true},
                             {"localhost_any_case", "LocalHost:7790", "127.0.0.1:7790", true},
                             {"ipv6_bracketed", "[::1]:7790", "127.0.0.1:7790", true},
                             {"ipv6_bracketed_without_port", "[::1]", "127.0.0.1:7790", true},
                             {"ipv6_bare", "::1", "127.0.0.1:7790", true},
                             {"domain_name", "evil.example:7790", "127.0.0.1:7790", false},
                             {"rebinding_name_without_port", "attacker.test", "127.0.0.1:7790", false},
                             {"lan_address", "192.168.1.5:7790", "127.0.0.1:7790", false},
                             {"other_loopback_not_listened_on", "127.0.0.2:7790", "127.0.0.1:7790", false},
                             {"listen_host_itself", "127.0.0.2:7790", "127.0.0.2:7790", true},
                             {"listen_host_other_port", "127.0.0.2", "127.0.0.2:7790", true},
                             {"neighbour_of_listen_host", "127.0.0.3:7790", "127.0.0.2:7790", false},
                             {"ipv6_listen_host", "[0:0:0:0:0:0:0:1]:80", "[0:0:0:0:0:0:0:1]:7790", true},
                             {"name_equal_to_nonloopback_listen", "10.0.0.1", "10.0.0.1:7790", false},
                             {"empty_host", "", "127.0.0.1:7790", false},
                             {"broken_listen", "127.0.0.2", "garbage", false},
                             {"localhost_suffix_trick", "localhost.evil.test", "127.0.0.1:7790", false},
                             {"userinfo_trick", "127.0.0.1@evil.test", "127.0.0.1:7790", false},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(OriginAllowedTest, HoldsTheDesktopAndDevelopmentOriginsExactly) {
  for (const auto origin : kAllowedOrigins) EXPECT_TRUE(originAllowed(origin)) << origin;
  for (const std::string origin :
       {"null", "http://localhost:4201", "https://localhost:4200", "http://evil.test",
        "velmora://app.localhost/", "HTTP://app.localhost", "http://app.localhost:80"})
    EXPECT_FALSE(originAllowed(origin)) << origin;
}

}  // namespace
}  // namespace kesto::api
