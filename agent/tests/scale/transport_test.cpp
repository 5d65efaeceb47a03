#include "scale/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scale/reader.h"
#include "scale/tcp_link.h"
#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

struct HostPortCase {
  std::string name;
  std::string address;
  bool ok;
  std::string host;
  std::string port;
};

class SplitHostPortTest : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(SplitHostPortTest, SplitsLikeADialer) {
  std::string host, port;
  EXPECT_EQ(SplitHostPort(GetParam().address, &host, &port), GetParam().ok);
  if (!GetParam().ok) return;
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SplitHostPortTest,
                         ::testing::ValuesIn(std::vector<HostPortCase>{
                             {"ipv4", "192.168.1.50:4001", true, "192.168.1.50", "4001"},
                             {"name", "indicator.local:23", true, "indicator.local", "23"},
                             {"ipv6", "[fe80::1]:4001", true, "fe80::1", "4001"},
                             {"no_port", "192.168.1.50", false, "", ""},
                             {"empty_port", "192.168.1.50:", false, "", ""},
                             {"bare_ipv6", "fe80::1:4001", false, "", ""},
                         }),
                         [](const auto& row) { return row.param.name; });

struct HexCase {
  std::string name;
  std::string hex;
  std::string bytes;  // expected command
  std::string error;
};

class DemandCommandTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(DemandCommandTest, DecodesHexWithSpaces) {
  auto r = DecodeDemandCommand(GetParam().hex);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, GetParam().bytes);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, DemandCommandTest,
                         ::testing::ValuesIn(std::vector<HexCase>{
                             {"one_byte", "05", "\x05", ""},
                             {"spaced", " 0 5 0D 0a ", "\x05\r\n", ""},
                             {"odd_length", "050", "", "encoding/hex: odd length hex string"},
                             {"not_hex", "0g", "", "encoding/hex: invalid byte: U+0067 'g'"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(TcpTransportTest, NamesTheLink) {
  EXPECT_EQ(NewTCPTransport("10.0.0.5:4001")->Describe(), "tcp:10.0.0.5:4001");
}

}  // namespace
}  // namespace kesto::scale
