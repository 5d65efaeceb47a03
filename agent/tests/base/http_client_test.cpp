#include "base/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/test_support.h"

namespace kesto::base::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A one-connection-at-a-time server on 127.0.0.1 that answers every request with canned bytes, or not
// at all; it keeps the head of the last request it read.
class CannedServer {
 public:
  explicit CannedServer(std::string reply, bool answer = true)
      : reply_(std::move(reply)), answer_(answer), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~CannedServer() {
    stop_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string Url(std::string_view rest) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(rest);
  }
  std::string last_head() {
    std::lock_guard lock(mu_);
    return head_;
  }

 private:
  void Loop() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      net::streambuf buf;
      net::read_until(s, buf, "\r\n\r\n", ec);
      {
        std::lock_guard lock(mu_);
        head_.assign(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
      }
      if (!answer_) {
        char c;
        s.read_some(net::buffer(&c, 1), ec);  // until the client gives up
        continue;
      }
      net::write(s, net::buffer(reply_), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  std::string reply_;
  bool answer_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string head_;
  std::thread thread_;
};

Result<ClientResponse> Fetch(Client& client, std::string url, ContextPtr cancel = nullptr) {
  net::io_context io;
  auto f = net::co_spawn(io, client.Get(url, std::move(cancel)), net::use_future);
  io.run();
  return f.get();
}

std::string Reply(std::string_view status, std::string_view body, std::string_view extra = "") {
  return std::string("HTTP/1.1 ") + std::string(status) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

TEST(HttpClient, SendsTargetHostAndBasicAuthorisation) {
  CannedServer server(Reply("200 OK", "{\"plate\":\"12\"}"));
  Client client;
  std::string url = server.Url("/api/plate?token=s3cret&x=1#frag");
  url.insert(7, "cam%20user:pa%3Ass@");
  auto r = Fetch(client, url);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->body, "{\"plate\":\"12\"}");
  const std::string head = server.last_head();
  EXPECT_EQ(head.rfind("GET /api/plate?token=s3cret&x=1 HTTP/1.1\r\n", 0), 0u) << head;
  // "cam user:pa:ss" in base64.
  EXPECT_NE(head.find("Authorization: Basic Y2FtIHVzZXI6cGE6c3M=\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Host: 127.0.0.1:"), std::string::npos);
}

TEST(HttpClient, ReadsChunkedBodiesAndDoesNotFollowRedirects) {
  {
    CannedServer server(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
    Client client;
    auto r = Fetch(client, server.Url("/"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "{\"a\":1}");
  }
  {
    CannedServer server(Reply("302 Found", "", "Location: http://example.invalid/\r\n"));
    Client client;
    auto r = Fetch(client, server.Url("/"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 302u);
  }
}

TEST(HttpClient, KeepsTheFirstBytesOfALargeBody) {
  std::string big(3 << 20, 'x');
  big.replace(0, 9, "{\"a\":\"b\"}");
  CannedServer server(Reply("200 OK", big));
  Client client({.timeout = 3000ms, .body_limit = 1 << 20, .discard_limit = 1 << 20});
  auto r = Fetch(client, server.Url("/"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body.size(), 1u << 20);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->body.substr(0, 9), "{\"a\":\"b\"}");
}

// The URL reader ends a port at its first non-digit; such a URL must be refused, not fetched from the
// digits before it or from no port at all.
TEST(HttpClient, TakesTheUrlApartAndRefusesAPortThatIsNoNumber) {
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> port;  // none: refused
    std::string target = "/snap";
  };
  const std::vector<Case> cases = {
      {"given", "http://127.0.0.1:8080/snap", "8080"},
      {"http_default", "http://127.0.0.1/snap", "80"},
      {"https_default", "https://cam.local/snap", "443"},
      {"empty_means_default", "http://127.0.0.1:/snap", "80"},
      {"no_path", "http://[::1]:81", "81", "/"},
      {"letters_after_digits", "http://127.0.0.1:80a/snap", std::nullopt},
      {"letters_only", "http://127.0.0.1:abc/snap", std::nullopt},
      {"letters_no_path", "http://127.0.0.1:abc", std::nullopt},
      {"negative", "http://127.0.0.1:-1/snap", std::nullopt},
      {"ipv6_letters", "http://[::1]:8x/snap", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = ParseClientUrl(c.url);
    ASSERT_EQ(t.has_value(), c.port.has_value()) << c.name;
    if (!t) {
      EXPECT_EQ(t.error().message, "invalid port after host") << c.name;
      continue;
    }
    EXPECT_EQ(t->port, *c.port) << c.name;
    EXPECT_EQ(t->target, c.target) << c.name;
  }
}

TEST(HttpClient, FailuresNameTheStepButNeverTheUrl) {
  struct Case {
    std::string name;
    std::function<std::string()> url;
    std::string expect_start;
  };
  CannedServer silent("", /*answer=*/false);
  // A port that was free a moment ago: connecting to it is refused.
  net::io_context io;
  tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = std::to_string(probe.local_endpoint().port());
  probe.close();

  Client client({.timeout = 300ms});
  const std::vector<Case> cases = {
      {"silent", [&] { return silent.Url("/p?token=topsecret"); }, "read from 127.0.0.1:"},
      {"refused", [&] { return "http://u:topsecret@127.0.0.1:" + closed_port + "/p?token=topsecret"; },
       "dial tcp 127.0.0.1:" + closed_port + ": "},
      {"scheme", [] { return std::string("ftp://u:topsecret@127.0.0.1/p"); }, "unsupported protocol scheme"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = Fetch(client, c.url());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message.rfind(c.expect_start, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().message.find("topsecret"), std::string::npos) << c.name;
    EXPECT_EQ(r.error().message.find("/p"), std::string::npos) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.name;
  }
  auto r = Fetch(client, silent.Url("/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("timeout after 300 ms"), std::string::npos) << r.error().message;
}

TEST(HttpClient, StopOfTheRunCancelsTheExchange) {
  CannedServer silent("", /*answer=*/false);
  Client client({.timeout = 5000ms});
  auto ctx = Context::WithCancel(Context::Background());
  std::thread stopper([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx->Cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = Fetch(client, silent.Url("/"), ctx);
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "context canceled");
  // Well before the exchange's own 5 s limit, however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

// A TLS server with a certificate for "localhost" made by the test, serving one canned reply.
class TlsServer {
 public:
  explicit TlsServer(const kesto::testing::TempDir& dir)
      : tls_(net::ssl::context::tls_server), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    cert_ = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout " +
        key + " -out " + cert_ + " >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
    if (!ok_) return;
    tls_.use_certificate_chain_file(cert_);
    tls_.use_private_key_file(key, net::ssl::context::pem);
    thread_ = std::thread([this] {
      for (int i = 0; i < 2; ++i) {
        net::ssl::stream<tcp::socket> s(io_, tls_);
        boost::system::error_code ec;
        acceptor_.accept(s.next_layer(), ec);
        if (ec) return;
        s.handshake(net::ssl::stream_base::server, ec);
        if (ec) continue;  // the client refused our certificate
        net::streambuf buf;
        net::read_until(s, buf, "\r\n\r\n", ec);
        net::write(s, net::buffer(Reply("200 OK", "secure")), ec);
        s.shutdown(ec);
      }
    });
  }
  ~TlsServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  std::string Url() const {
    return "https://localhost:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }
  std::string Pem() const { return kesto::testing::ReadFile(cert_); }

 private:
  net::io_context io_;
  net::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::string cert_;
  bool ok_ = false;
  std::thread thread_;
};

TEST(HttpClient, HttpsChecksTheCertificate) {
  kesto::testing::TempDir dir;
  TlsServer server(dir);
  ASSERT_TRUE(server.ok()) << "openssl could not make a certificate";
  {
    Client client;  // the system's store does not know the test's certificate
    auto r = Fetch(client, server.Url());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message.rfind("tls handshake with localhost:", 0), 0u) << r.error().message;
  }
  {
    Client client;
    ASSERT_TRUE(client.AddTrustedCa(server.Pem()).has_value());
    auto r = Fetch(client, server.Url());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "secure");
  }
}

}  // namespace
}  // namespace kesto::base::http
