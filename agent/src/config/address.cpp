/*
 * Parses IP addresses and ranges and tests addresses against them. An address is 16 bytes plus a
 * flag; IPv4 uses the first four bytes and leaves the rest zero. ParseAllowedIP builds ranges with
 * their host bits cleared, and AddressPrefix::Contains relies on that. IPv4 addresses in IPv6 form
 * (::ffff:a.b.c.d) are unmapped before comparing, so both spellings of one address give the same
 * answer.
 */
#include "config/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "config/texts.h"

namespace kesto::config {
namespace {

constexpr std::array<uint8_t, 12> kMappedHead = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number of at most `max` without sign; leading zeros only as "0" itself when `strict`.
bool ParseDecimal(std::string_view s, int max, bool strict, int* out) {
  if (!AllDigits(s) || (strict && s.size() > 1 && s[0] == '0')) return false;
  long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    // Testing after every digit keeps `v` small, so a very long text cannot overflow it. `out`
    // stays untouched on failure.
    if (v > max) return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool ParseIpv4(std::string_view s, std::array<uint8_t, 16>& bytes) {
  int field = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    int v = 0;
    // The field test comes before the store, so "1.2.3.4.5" fails without a fifth write. "1.2.3."
    // fails on its empty last part, and "1.2.3" leaves the loop with three fields and fails at the
    // end. `bytes` may be partly filled after a failure.
    if (field > 3 || !ParseDecimal(part, 255, true, &v)) return false;
    bytes[static_cast<std::size_t>(field++)] = static_cast<uint8_t>(v);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return field == 4;
}

}  // namespace

bool IpAddress::Is4In6() const {
  return !is4 && std::equal(kMappedHead.begin(), kMappedHead.end(), bytes.begin());
}

IpAddress IpAddress::Unmap() const {
  if (!Is4In6()) return *this;
  IpAddress v4;
  v4.is4 = true;
  std::copy(bytes.begin() + 12, bytes.end(), v4.bytes.begin());
  return v4;
}

bool IpAddress::IsLoopback() const {
  const IpAddress a = Unmap();
  if (a.is4) return a.bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a.bytes == kV6Loopback;
}

std::string IpAddress::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(is4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

bool AddressPrefix::Contains(const IpAddress& a) const {
  const IpAddress x = a.Unmap();
  // The families must agree, so ::/0 does not contain an IPv4 address.
  if (x.is4 != addr.is4) return false;
  int left = bits;
  for (std::size_t i = 0; left > 0; ++i, left -= 8) {
    const auto mask = static_cast<uint8_t>(left >= 8 ? 0xff : 0xff << (8 - left));
    if ((x.bytes[i] & mask) != addr.bytes[i]) return false;
  }
  return true;
}

std::string AddressPrefix::ToString() const { return fmt::format("{}/{}", addr.ToString(), bits); }

base::Result<IpAddress> ParseIpAddress(std::string_view text) {
  IpAddress a;
  if (text.find(':') == std::string_view::npos) {
    if (!ParseIpv4(text, a.bytes))
      return base::MakeError(fmt::format("invalid IP address {}", base::Quote(text)));
    a.is4 = true;
    return a;
  }
  std::string_view host = text;
  if (const auto pct = host.find('%'); pct != std::string_view::npos) {
    if (pct + 1 == host.size())
      return base::MakeError(fmt::format("invalid IP address {}: empty zone", base::Quote(text)));
    // The zone is checked for being non-empty and then dropped: "fe80::1%eth0" gives fe80::1.
    host = host.substr(0, pct);
  }
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string copy(host);
  if (inet_pton(AF_INET6, copy.c_str(), a.bytes.data()) != 1)
    return base::MakeError(fmt::format("invalid IP address {}", base::Quote(text)));
  return a;
}

base::Result<AddressPrefix> ParseAllowedIP(std::string_view text) {
  const std::string_view s = base::TrimSpace(text);
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) {
    auto a = ParseIpAddress(s);
    if (!a) return a.error();
    const IpAddress addr = a->Unmap();
    return AddressPrefix{addr, addr.BitLen()};
  }
  const std::string_view addr_text = s.substr(0, slash);
  const std::string_view bits_text = s.substr(slash + 1);
  // This test must come first because ParseIpAddress would silently drop the zone.
  if (addr_text.find('%') != std::string_view::npos)
    return base::MakeError(
        fmt::format("invalid prefix {}: a range cannot carry an IPv6 zone", base::Quote(s)));
  auto a = ParseIpAddress(addr_text);
  if (!a) return base::MakeError(fmt::format("invalid prefix {}: {}", base::Quote(s), a.error().message));
  int bits = 0;
  if (!ParseDecimal(bits_text, a->BitLen(), true, &bits))
    return base::MakeError(
        fmt::format("invalid prefix {}: bad prefix length {}", base::Quote(s), base::Quote(bits_text)));
  // Contains unmaps its argument to IPv4, so a range kept in mapped form could match nothing.
  if (a->Is4In6()) return base::MakeError(std::string(texts::kMappedPrefix));
  AddressPrefix p{*a, bits};
  // Clear the host bits.
  for (std::size_t i = 0; i < p.addr.bytes.size(); ++i) {
    const int keep = bits - static_cast<int>(i) * 8;
    if (keep >= 8) continue;
    p.addr.bytes[i] = keep <= 0 ? 0 : static_cast<uint8_t>(p.addr.bytes[i] & (0xff << (8 - keep)));
  }
  return p;
}

// Answers true just for a well-formed address with a loopback host. Malformed text gives false,
// and so does ":7791", whose empty host does not parse.
bool isLoopback(std::string_view listen) {
  std::string_view host;
  std::string_view port;
  if (!listen.empty() && listen[0] == '[') {
    const std::size_t close = listen.find(']');
    if (close == std::string_view::npos || close + 1 >= listen.size() || listen[close + 1] != ':')
      return false;
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
    if (host.find_first_of("[]") != std::string_view::npos) return false;
  } else {
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
    // An IPv6 host needs brackets: in "::1:80" the port could be part of the address.
    if (host.find_first_of(":[]") != std::string_view::npos) return false;
  }
  if (port.find_first_of("[]") != std::string_view::npos) return false;
  int port_number = 0;
  // Leading zeros are accepted in the port, so "080" is 80, but port 0 is refused.
  if (!ParseDecimal(port, 65535, false, &port_number) || port_number < 1) return false;
  if (host == "localhost") return true;
  auto a = ParseIpAddress(host);
  return a && a->IsLoopback();
}

}  // namespace kesto::config
