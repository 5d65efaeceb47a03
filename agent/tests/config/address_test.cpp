/*
 * Checks the address texts the configuration accepts: IP ranges for allowed peers and host:port
 * texts for listening. Tables of named rows feed parameterized tests, so a new case is a new row
 * and the body stays the same. Range rows go through ParseAllowedIP and are compared by the text
 * ToString gives back, which shows both the cleared host bits and the prefix length. One plain
 * test then parses peers with ParseIpAddress and asks a range whether it contains them. Listen
 * rows go to isLoopback, which answers only true or false, so malformed text and a reachable
 * address look the same to its caller.
 */
#include "config/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/texts.h"
#include "support/test_support.h"

namespace kesto::config {
namespace {

using kesto::testing::PrintTo;

// The name becomes the suffix of the gtest name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct PrefixCase {
  std::string name;
  std::string in;
  std::string want;  // the range, or "" when refused
  // Read only when want is empty: it tells which of the two kinds of refusal the row expects.
  bool mapped_error = false;
};

class ParseAllowedIPTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(ParseAllowedIPTest, ReadsRange) {
  const auto& c = GetParam();
  auto p = ParseAllowedIP(c.in);
  if (c.want.empty()) {
    ASSERT_FALSE(p) << p->ToString();
    if (c.mapped_error) {
      EXPECT_EQ(p.error().message, texts::kMappedPrefix);
    } else {
      // The wording of an ordinary refusal is left open here; it must only exist and differ from
      // the mapped one, so the two causes stay distinguishable.
      EXPECT_NE(p.error().message, texts::kMappedPrefix);
      EXPECT_FALSE(p.error().message.empty());
    }
  } else {
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->ToString(), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseAllowedIPTest,
                         ::testing::ValuesIn(std::vector<PrefixCase>{
                             {"single_v4", "192.0.2.5", "192.0.2.5/32"},
                             {"v4_range_host_bits_cleared", "192.0.2.5/24", "192.0.2.0/24"},
                             {"odd_prefix_length", "10.255.255.255/9", "10.128.0.0/9"},
                             {"trimmed", " \t10.1.2.3/8\n", "10.0.0.0/8"},
                             {"everything_v4", "0.0.0.0/0", "0.0.0.0/0"},
                             {"single_v6", "2001:db8::1", "2001:db8::1/128"},
                             {"v6_range", "2001:db8:ffff::1/32", "2001:db8::/32"},
                             {"v6_zone_dropped", "fe80::1%eth0", "fe80::1/128"},
                             {"mapped_single_unmapped", "::ffff:192.0.2.5", "192.0.2.5/32"},
                             {"mapped_range_refused", "::ffff:192.0.2.0/120", "", true},
                             {"mapped_range_refused_even_at_128", "::ffff:192.0.2.5/128", "", true},
                             {"octet_out_of_range", "192.0.2.300", ""},
                             {"leading_zero_octet", "192.0.02.1", ""},
                             {"three_octets", "192.0.2", ""},
                             {"empty", "", ""},
                             {"only_space", "  ", ""},
                             {"host_name", "camera.local", ""},
                             {"v4_length_too_long", "192.0.2.0/33", ""},
                             {"v6_length_too_long", "2001:db8::/129", ""},
                             {"length_leading_zero", "192.0.2.0/024", ""},
                             {"length_signed", "192.0.2.0/+24", ""},
                             {"length_missing", "192.0.2.0/", ""},
                             {"zone_in_range", "fe80::1%eth0/64", ""},
                             {"bad_mapped_address_is_invalid_not_mapped", "::ffff:192.0.2.300/120", ""},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(AddressPrefix, ContainsMatchesMappedPeers) {
  auto range = ParseAllowedIP("192.0.2.0/24");
  ASSERT_TRUE(range);
  for (const char* in : {"192.0.2.77", "::ffff:192.0.2.77", "192.0.2.0", "192.0.2.255"}) {
    auto a = ParseIpAddress(in);
    ASSERT_TRUE(a) << in;
    EXPECT_TRUE(range->Contains(*a)) << in;
  }
  for (const char* in : {"192.0.3.1", "2001:db8::1", "::1"}) {
    auto a = ParseIpAddress(in);
    ASSERT_TRUE(a) << in;
    EXPECT_FALSE(range->Contains(*a)) << in;
  }
  // A length off the 16-bit group border: bit 33 is the top bit of the third group, 0 in 7fff and
  // 1 in 8000, so only the first address is inside.
  auto v6 = ParseAllowedIP("2001:db8::/33");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->Contains(*ParseIpAddress("2001:db8:7fff::9")));
  EXPECT_FALSE(v6->Contains(*ParseIpAddress("2001:db8:8000::9")));
  // Length 0 compares no bits, yet the address family still counts, so an IPv6 peer stays outside.
  auto all = ParseAllowedIP("0.0.0.0/0");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->Contains(*ParseIpAddress("203.0.113.9")));
  EXPECT_FALSE(all->Contains(*ParseIpAddress("2001:db8::1")));
}

struct LoopbackCase {
  std::string name;
  std::string in;
  bool want;
};

class IsLoopbackTest : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(IsLoopbackTest, Decides) { EXPECT_EQ(isLoopback(GetParam().in), GetParam().want); }

// The port must be plain digits from 1 to 65535, an IPv6 host needs its brackets, and localhost
// matches in lower case only. An empty host listens on all interfaces and is therefore not
// loopback.
INSTANTIATE_TEST_SUITE_P(Addresses, IsLoopbackTest,
                         ::testing::ValuesIn(std::vector<LoopbackCase>{
                             {"v4_loopback", "127.0.0.1:7790", true},
                             {"localhost", "localhost:7790", true},
                             {"v6_loopback", "[::1]:7790", true},
                             {"whole_127_range", "127.255.0.9:1", true},
                             {"mapped_127", "[::ffff:127.0.0.1]:65535", true},
                             {"bracketed_v4", "[127.0.0.1]:7790", true},
                             {"all_interfaces", "0.0.0.0:7790", false},
                             {"empty_host_means_all", ":7790", false},
                             {"localhost_upper_case", "LOCALHOST:7790", false},
                             {"port_zero", "127.0.0.1:0", false},
                             {"port_too_large", "127.0.0.1:65536", false},
                             {"no_port", "127.0.0.1", false},
                             {"empty_port", "127.0.0.1:", false},
                             {"named_port", "127.0.0.1:http", false},
                             {"signed_port", "127.0.0.1:+80", false},
                             {"v6_without_brackets", "::1:7790", false},
                             {"lan_address", "192.168.1.5:7790", false},
                             {"other_v6", "[2001:db8::1]:7790", false},
                             {"host_name", "example.com:7790", false},
                             {"unclosed_bracket", "[::1:7790", false},
                             {"empty", "", false},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::config
