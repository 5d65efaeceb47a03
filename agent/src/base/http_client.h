// The agent's HTTP/1.1 client on Beast, for http and https URLs: one connection per exchange, no
// redirects, no proxies, and one deadline over the whole exchange, name resolution included. TLS checks
// the certificate chain against the system's store and the host name, always, and sends the host name
// (SNI). The user part of a URL travels as Basic authorisation.
// Error texts never carry the URL, its user part, path or query: they name the failed step, at most the
// host and port, and the cause.
// Interim 1xx answers before the final one are skipped.
// Thread: an exchange runs on the executor of the coroutine that awaits it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http_reply.h"

namespace boost::asio::ssl {
class context;
}

namespace kesto::base::http {

// What one exchange may read of a reply is bounded as ReplyReader says: the head and the trailer by
// head_limit each, and everything after the head by body_limit + discard_limit.
struct ClientOptions {
  std::chrono::milliseconds timeout{3000};  // the whole exchange
  std::size_t body_limit = 1 << 20;         // bytes of the body kept in the response
  std::size_t discard_limit = 1 << 20;      // bytes after those read and thrown away before closing
  std::size_t head_limit = kMaxHeadLimit;   // status line and headers; a chunk size line; the trailer
};

// Where a request goes, taken apart from its URL.
struct ClientTarget {
  bool tls = false;
  std::string host;         // without brackets for IPv6
  std::string port;         // the URL's port or the scheme's default
  std::string host_header;  // as the Host header carries it
  std::string target;       // path and query, "/" at least
  std::string basic_auth;   // "user:password" when the URL has a user part
};

// Takes an http or https URL apart; fails with a message that does not repeat the URL.
Result<ClientTarget> ParseClientUrl(std::string_view url);

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();

  // Trusts this PEM certificate authority besides the system's store (tests use their own CA).
  Result<void> AddTrustedCa(std::string_view pem);

  // One exchange. `cancel`, when given, aborts it when that context ends ("context canceled").
  boost::asio::awaitable<Result<ClientResponse>> Do(boost::beast::http::verb method, std::string_view url,
                                                    boost::beast::http::fields headers = {},
                                                    std::string body = {}, ContextPtr cancel = nullptr);
  boost::asio::awaitable<Result<ClientResponse>> Get(std::string_view url, ContextPtr cancel = nullptr) {
    return Do(boost::beast::http::verb::get, url, {}, {}, std::move(cancel));
  }

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace kesto::base::http
