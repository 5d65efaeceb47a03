// Where native HTTP goes when an answer redirects: the next address, method and body, and whether the
// request's credentials go along. Credentials (Authorization, companyId, salMaliId) stay on the
// request's own origin, a request body never goes to another origin (a 307 or 308 that would send it
// there fails the request), and a redirect from https to plain http is refused, so neither a token, the
// company headers nor a body such as the login's user name and password ever leave for another party or
// travel unencrypted after an encrypted start.
// Pure: no I/O. Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace velmora::framework::plugins {

// At most this many redirects are followed for one request.
inline constexpr int kMaxRedirects = 20;

struct RedirectStep {
  bool follow = false;      // false: the request fails with `error`
  std::string error;
  std::string url;          // the absolute address of the next request
  std::string method;       // the next request's method
  bool keep_body = false;   // whether the request body is sent again
  bool same_origin = false; // whether credential headers go along
};

// Whether an answer with this status and a Location header is a redirect to follow.
bool IsRedirectStatus(unsigned status);

// The next step after `status` with `location` (absolute or relative) for a `method` request to `from`
// that sent a body or not.
RedirectStep NextRedirect(std::string_view from, std::string_view location, unsigned status,
                          std::string_view method, bool has_body);

// Whether a request header is one that only its own origin may see (letters in any case).
bool IsOriginBoundHeader(std::string_view name);

// "scheme://host:port" with the scheme and host in lower case and the default port written out;
// empty for an address that is not absolute http or https.
std::string OriginOf(std::string_view url);

}  // namespace velmora::framework::plugins
