// Addresses in the configuration document: the loopback test for listen addresses and the address
// ranges of cameras allowed to push without the token.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kesto::config {

// An IPv4 address (the first four bytes used) or an IPv6 address, without a zone.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  bool is4 = false;

  int BitLen() const { return is4 ? 32 : 128; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address inside an IPv4-mapped IPv6 address; any other address unchanged.
  IpAddress Unmap() const;
  bool IsLoopback() const;
  // Dotted decimal for IPv4, RFC 5952 text for IPv6.
  std::string ToString() const;
  bool operator==(const IpAddress&) const = default;
};

// An address range: `addr` with its host bits cleared and the prefix length `bits`.
struct AddressPrefix {
  IpAddress addr;
  int bits = 0;

  // Whether `a` lies in the range. An IPv4-mapped IPv6 address is taken as its IPv4 address, so a
  // peer seen on a dual-stack socket matches an IPv4 range.
  bool Contains(const IpAddress& a) const;
  // "192.0.2.0/24", "2001:db8::/32".
  std::string ToString() const;
  bool operator==(const AddressPrefix&) const = default;
};

// Reads an IPv4 address in dotted decimal (four decimal fields without leading zeros) or an IPv6
// address; an IPv6 zone ("%eth0") is accepted and dropped. Fails with a message naming the text.
base::Result<IpAddress> ParseIpAddress(std::string_view text);

// Reads an allowed source: the text, trimmed of white space, is either one address (the range that
// holds only it, /32 or /128, an IPv4-mapped IPv6 address becoming its IPv4 address) or an address
// with a prefix length, whose host bits are cleared. A range written as an IPv4-mapped IPv6 address
// fails with exactly texts::kMappedPrefix; other failures with the address reader's message.
base::Result<AddressPrefix> ParseAllowedIP(std::string_view text);

// Whether a listen address "host:port" ("[v6]:port" for IPv6) names the loopback interface: the port
// is a decimal number from 1 to 65535 and the host is "localhost" (exactly) or a loopback literal
// (127.0.0.0/8, ::1, ::ffff:127.x.x.x). Anything that cannot be split into host and port is false.
bool isLoopback(std::string_view listen);

}  // namespace kesto::config
