#include "api/mask.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace kesto::api {

std::string maskURL(std::string_view text) {
  if (text.empty()) return {};
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::string(kMasked);
  boost::urls::url u(*parsed);
  // A port that is not a number makes no URL; this parser reads "host:port/x" as an empty port and a
  // path without its leading slash, which no URL has after an authority.
  if (u.has_port() && u.port().find_first_not_of("0123456789") != std::string_view::npos)
    return std::string(kMasked);
  if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/')
    return std::string(kMasked);
  if (u.has_scheme()) u.normalize_scheme();
  if (u.has_userinfo()) {
    u.remove_password();
    u.set_encoded_user(kMasked);
  }
  if (u.has_query() && !u.encoded_query().empty()) {
    const std::string_view query = u.encoded_query();
    std::string masked;
    std::size_t start = 0;
    for (;;) {
      const std::size_t amp = query.find('&', start);
      const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
      masked.append(piece.substr(0, piece.find('=')));
      masked.push_back('=');
      masked.append(kMasked);
      if (amp == std::string_view::npos) break;
      masked.push_back('&');
      start = amp + 1;
    }
    u.set_encoded_query(masked);
  }
  u.remove_fragment();
  return std::string(u.buffer());
}

}  // namespace kesto::api
