#include "plate/push_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "plate/texts.h"
#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

constexpr char kToken[] = "yard-camera-token-0123";
// The escape takes exactly four hex digits, so this is 12, one Arabic letter, then 34567. In UTF-8
// the letter is the bytes D8 A8, which is why the query and form rows below spell the plate as
// 12%D8%A834567.
constexpr char kPlate[] = "12\u062834567";

// Polls `done` every 10 ms for at most `limit`.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = 5s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a condition that became true during the final sleep still
  // counts, and a limit of zero still tests once.
  return done();
}

struct Reply {
  int status = 0;
  bhttp::fields headers;
  std::string body;
};

// A blocking client from a chosen loopback source address; reads give up after five seconds.
class Client {
 public:
  // Binding before connecting fixes the source address the server sees, and port 0 lets the system
  // pick a free local port. The calls on this socket are synchronous, so io_ is needed to
  // construct it but is never run. The constructor throws if the bind or connect fails.
  Client(unsigned short port, const std::string& source = "127.0.0.1") : socket_(io_) {
    socket_.open(net::ip::tcp::v4());
    socket_.bind({net::ip::make_address(source), 0});
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    timeval tv{5, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  // False once the peer has closed the connection.
  bool TrySend(std::string_view bytes) {
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
    return !ec;
  }
  // Parses one response and returns nullopt on any read or parse error. Bytes that arrive beyond
  // the response stay in buf_ for the next Read, so a kept connection must go on using the same
  // Client. Pass head = true after a HEAD request: its answer may announce a length without
  // sending a body, and without skip the parser would wait for that body.
  std::optional<Reply> Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(16 << 20);
    parser.skip(head);
    beast::error_code ec;
    bhttp::read(socket_, buf_, parser, ec);
    if (ec) return std::nullopt;
    auto msg = parser.release();
    return Reply{static_cast<int>(msg.result_int()), msg.base(), msg.body()};
  }
  // Reads what the server sent raw, up to `n` bytes.
  std::string ReadRaw(std::size_t n) {
    std::string out(n, '\0');
    beast::error_code ec;
    std::size_t got = net::read(socket_, net::buffer(out), net::transfer_at_least(1), ec);
    out.resize(got);
    return out;
  }
  // Call it after the expected response has been read. Leftover bytes in buf_, or one more byte
  // from the socket, mean the peer sent something extra, and the answer is then false. A reset
  // counts as closed as well as a plain end of stream, because closing a socket that still holds
  // unread input usually resets it.
  bool ClosedByPeer() {
    if (buf_.size() > 0) return false;
    beast::error_code ec;
    char c;
    socket_.read_some(net::buffer(&c, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  }

 private:
  net::io_context io_;
  net::ip::tcp::socket socket_;
  beast::flat_buffer buf_;
};

// Builds the request text by hand, so a test controls the exact header spelling and can send
// malformed targets. A POST gets a Content-Length even for an empty body, while an empty GET or
// HEAD gets none. Pass length = false when the body is already chunked, since the two framings
// must not be mixed.
std::string Request(std::string_view method, std::string_view target, std::vector<std::string> headers,
                    std::string_view body, bool length = true) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: cam.test\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (length && (!body.empty() || method == "POST"))
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + std::string(body);
}

// Port 0 lets the system choose, and Start reads the real port back from Addr. The second
// allow-list entry is deliberately unparsable: the server has to start all the same, and
// LogsCarryNoToken looks for the line saying it was ignored.
config::Plate PushConfig() {
  config::Plate p;
  p.mode = "push";
  p.listen = "127.0.0.1:0";
  p.token = kToken;
  p.allowedIps = std::vector<std::string>{"127.0.0.2", "not-an-address"};
  return p;
}

// The receiver on 127.0.0.1 with a free port, on an executor thread of its own, with a manual clock
// (the token buckets then refill only when a test says so).
class PushServerTest : public ::testing::Test {
 protected:
  // Creates a fresh server, starts Run and waits for its address. Limits, sample folder and health
  // sink are set before Run is spawned, so no executor thread can see them half set. It can be
  // called again after Stop, which is how a test gets a second run with the same clock, log and
  // folders.
  void Start(config::Plate plate = PushConfig(), bool sample_dir = true) {
    server_ = std::make_unique<PushServer>(log_, plate, clock_);
    server_->limits().header_timeout = header_timeout_;
    if (sample_dir) server_->SetSampleDir(tmp_ / "data" / "plate-samples");
    server_->SetHealthSink([this](const std::string& h) {
      std::lock_guard lock(mu_);
      health_.push_back(h);
    });
    // Each start gets its own context, because a cancelled one would stop the new run at once.
    ctx_ = base::Context::WithCancel(base::Context::Background());
    done_ = net::co_spawn(io_,
                          server_->Run(ctx_,
                                       [this](const Event& e) {
                                         std::lock_guard lock(mu_);
                                         events_.push_back(e);
                                       }),
                          net::use_future);
    // Two threads, so that requests really run in parallel as they do in the agent.
    while (threads_.size() < 2) {
      threads_.emplace_back([this] {
        auto guard = net::make_work_guard(io_);
        io_.run();
      });
    }
    // A finished Run ends the wait too, so a failed listen is reported at once and not after the
    // full five seconds. The next assertion then tells the two outcomes apart.
    ASSERT_TRUE(
        WaitFor([&] { return !server_->Addr().empty() || done_.wait_for(0s) == std::future_status::ready; }));
    ASSERT_FALSE(server_->Addr().empty());
    // The port is whatever follows the last colon, which also works for a bracketed IPv6 address
    // with colons inside.
    port_ = static_cast<unsigned short>(std::stoi(server_->Addr().substr(server_->Addr().rfind(':') + 1)));
  }
  // Cancels the run and returns its result.
  base::Result<void> Stop() {
    ctx_->Cancel();
    EXPECT_EQ(done_.wait_for(6s), std::future_status::ready);
    return done_.get();
  }
  // The order matters. Run needs the executor threads to finish its shutdown, so it is stopped
  // first, then the io_context, and the joins come last. A thread still joinable when the vector
  // is destroyed would terminate the process.
  void TearDown() override {
    if (server_ && done_.valid()) Stop();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // One request on a new connection. A missing answer fails the test but still returns a Reply
  // with status 0, so the caller's own comparisons carry on. It is also called from several
  // std::async threads at once, which works because each call has its own Client.
  Reply Exchange(const std::string& request, const std::string& source = "127.0.0.1", bool head = false) {
    Client c(port_, source);
    c.Send(request);
    auto r = c.Read(head);
    EXPECT_TRUE(r.has_value()) << request.substr(0, 200);
    return r.value_or(Reply{});
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> Health() {
    std::lock_guard lock(mu_);
    return health_;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(mu_);
    return log_lines_;
  }

  testing::TempDir tmp_;
  // Guards events_, health_ and log_lines_, which executor threads fill while the test thread
  // reads them. The mutex is not recursive and the log sink takes it too, so nothing may write to
  // log_ while holding it.
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> health_;
  std::vector<std::string> log_lines_;
  base::Logger log_{base::LogLevel::kDebug, [this](std::string_view line) {
                      std::lock_guard lock(mu_);
                      log_lines_.emplace_back(line);
                    }};
  // This instant is 2026-11-18T10:20:30.123Z. The sample tests depend on it, since file names and
  // the header of each sample are formed from it.
  base::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::milliseconds(1794997230123))};
  std::chrono::milliseconds header_timeout_ = 5s;
  net::io_context io_;
  std::vector<std::thread> threads_;
  std::unique_ptr<PushServer> server_;
  base::ContextPtr ctx_;
  std::future<base::Result<void>> done_;
  unsigned short port_ = 0;
};

// One request and its expected outcome. The plate is the raw text of the single event expected,
// and nullopt means that no event may be produced.
struct RouteCase {
  std::string name;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  std::string body;
  std::string source;
  int status;
  std::string reply;  // the body, or for HEAD the Allow header
  std::optional<std::string> plate = std::nullopt;
};

class RouteTest : public PushServerTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, RoutesAuthorisesAndAnswers) {
  Start();
  const RouteCase& c = GetParam();
  Reply r = Exchange(Request(c.method, c.target, c.headers, c.body), c.source, c.method == "HEAD");
  EXPECT_EQ(r.status, c.status);
  // Every 405 row keeps the expected Allow value in `reply`, so a refused GET or PUT is compared
  // by header just like HEAD, which has no body to compare.
  if (c.method == "HEAD" || c.status == 405) {
    EXPECT_EQ(r.headers[bhttp::field::allow], c.reply);
  } else {
    EXPECT_EQ(r.body, c.reply);
  }
  if (c.status != 200 && c.status != 405) {
    EXPECT_EQ(r.headers[bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
  }
  // There is no waiting here: the event has to be delivered before the answer reaches the client.
  // The same holds for the other tests that read Events right after a reply.
  auto events = Events();
  ASSERT_EQ(events.size(), c.plate ? 1u : 0u);
  if (c.plate) {
    EXPECT_EQ(events[0].raw, *c.plate);
  }
}

const std::string kJsonPlate = std::string(R"({"plate":")") + kPlate + R"("})";
const std::string kTok = kToken;
const std::string kHeaderTok = std::string("X-Ridedur-Token: ") + kToken;

INSTANTIATE_TEST_SUITE_P(
    Requests, RouteTest,
    ::testing::ValuesIn(std::vector<RouteCase>{
        {"empty_path_token",
         "POST",
         "/plate/",
         {kHeaderTok},
         kJsonPlate,
         "127.0.0.1",
         404,
         "404 page not found\n"},
        {"empty_prefix_token", "POST", "/t//plate", {}, kJsonPlate, "127.0.0.2", 404, "404 page not found\n"},
        {"prefix_without_route", "POST", "/t/abc", {}, kJsonPlate, "127.0.0.2", 404, "404 page not found\n"},
        {"prefix_and_path_token",
         "POST",
         "/t/abc/plate/xyz",
         {},
         kJsonPlate,
         "127.0.0.2",
         404,
         "404 page not found\n"},
        {"plate_is_case_sensitive",
         "POST",
         "/Plate",
         {},
         kJsonPlate,
         "127.0.0.2",
         404,
         "404 page not found\n"},
        {"keepalive_any_case_with_prefix",
         "POST",
         "/t/" + kTok + "/notificationinfo/keepalive",
         {},
         "ping",
         "127.0.0.1",
         200,
         "{}\n"},
        {"keepalive_any_method", "DELETE", "/NotificationInfo/KeepAlive", {}, "", "127.0.0.2", 200, "{}\n"},
        {"head_on_plate", "HEAD", "/plate", {}, "", "127.0.0.2", 405, "GET, POST"},
        {"get_on_tollgate", "GET", "/NotificationInfo/TollgateInfo", {}, "", "127.0.0.2", 405, "POST"},
        {"method_checked_before_authorisation", "PUT", "/plate", {}, "", "127.0.0.1", 405, "GET, POST"},
        {"allowed_source_without_token", "POST", "/plate", {}, kJsonPlate, "127.0.0.2", 200, "", kPlate},
        {"allowed_source_with_wrong_token",
         "POST",
         "/plate?token=wrong",
         {"X-Ridedur-Token: wrong"},
         kJsonPlate,
         "127.0.0.2",
         200,
         "",
         kPlate},
        {"header_token", "POST", "/plate", {kHeaderTok}, kJsonPlate, "127.0.0.1", 200, "", kPlate},
        {"query_token", "POST", "/plate?token=" + kTok, {}, kJsonPlate, "127.0.0.1", 200, "", kPlate},
        {"path_token", "POST", "/plate/" + kTok, {}, kJsonPlate, "127.0.0.1", 200, "", kPlate},
        {"prefix_token_escaped",
         "POST",
         "/t/%79ard-camera-token-0123/plate",
         {},
         kJsonPlate,
         "127.0.0.1",
         200,
         "",
         kPlate},
        {"wrong_header_right_query",
         "POST",
         "/plate?token=" + kTok,
         {"X-Ridedur-Token: nope"},
         kJsonPlate,
         "127.0.0.1",
         200,
         "",
         kPlate},
        {"no_token", "POST", "/plate", {}, kJsonPlate, "127.0.0.1", 401, "unauthorized\n"},
        {"wrong_token",
         "POST",
         "/plate?token=yard-camera-token-0124",
         {},
         kJsonPlate,
         "127.0.0.1",
         401,
         "unauthorized\n"},
        {"token_header_name_case",
         "POST",
         "/plate",
         {std::string("x-ridedur-token: ") + kToken},
         kJsonPlate,
         "127.0.0.1",
         200,
         "",
         kPlate},
        {"get_query_plate_token_removed",
         "GET",
         "/plate?token=" + kTok + "&plate=12%D8%A834567",
         {},
         "",
         "127.0.0.1",
         200,
         "",
         kPlate},
        {"get_token_alone_is_no_plate",
         "GET",
         "/plate?token=" + kTok,
         {},
         "",
         "127.0.0.1",
         400,
         "Bad Request\n"},
        {"bad_escape_in_path", "GET", "/pl%zzate", {}, "", "127.0.0.2", 400, "Bad Request\n"},
    }),
    [](const auto& row) { return row.param.name; });

TEST_F(PushServerTest, EmptyTokenLetsOnlyAllowedSourcesIn) {
  config::Plate p = PushConfig();
  p.token.clear();
  Start(p);
  // An empty token sent by the client equals the configured one, yet it must not authorise. An
  // unset token has to switch token access off, not open it to everyone.
  EXPECT_EQ(Exchange(Request("POST", "/plate?token=", {"X-Ridedur-Token: "}, kJsonPlate)).status, 401);
  EXPECT_EQ(Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.2").status, 200);
}

// A peer seen on a dual-stack socket as ::ffff:127.0.0.2 matches the IPv4 entry.
TEST_F(PushServerTest, MappedSourceAddressMatchesIpv4Range) {
  config::Plate p = PushConfig();
  p.listen = "[::ffff:127.0.0.1]:0";
  // A /30 covers the last octets 0 to 3, so the source ending in 2 is inside and the one ending in
  // 9 is outside. Without a token the outside one gets 401.
  p.allowedIps = std::vector<std::string>{"127.0.0.0/30"};
  Start(p);
  EXPECT_EQ(Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.2").status, 200);
  EXPECT_EQ(Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.9").status, 401);
}

// Status and plate are separate expectations, since a request can be accepted without an event:
// the plate "unknown" has no digit and yields 200 and nothing in the sink.
struct PayloadCase {
  std::string name;
  std::string target;
  std::vector<std::string> headers;
  std::string body;
  int status;
  std::optional<std::string> plate;
  std::optional<double> confidence = std::nullopt;
  std::string camera = "";
};

class PayloadTest : public PushServerTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTest, ReadsWhatCamerasSend) {
  config::Plate p = PushConfig();
  // Maps Arabic yeh to Farsi yeh. The first row sends the former inside a padded value and expects
  // the latter without blanks, so `raw` here means the text after trimming and letter mapping. The
  // other rows contain no such letter and are unaffected.
  p.letterMap = std::map<std::string, std::string>{{"\u064A", "\u06CC"}};
  Start(p);
  const PayloadCase& c = GetParam();
  Client client(port_, "127.0.0.2");
  client.Send(Request("POST", c.target, c.headers, c.body));
  auto r = client.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, c.status);
  // After refusing an oversized body the server must drop the connection, since the unread rest
  // would otherwise be taken for the next request. This check is why the test keeps its own Client
  // instead of calling Exchange.
  if (c.status == 413) {
    EXPECT_TRUE(client.ClosedByPeer());
  }
  auto events = Events();
  ASSERT_EQ(events.size(), c.plate ? 1u : 0u);
  if (!c.plate) return;
  EXPECT_EQ(events[0].raw, *c.plate);
  EXPECT_EQ(events[0].confidence, c.confidence);
  EXPECT_EQ(events[0].camera, c.camera);
}

// The first string of each pair is the part's whole header block, without the blank line that ends
// it. The closing delimiter is added even when there are no parts.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& parts,
                      std::string bound = "BND") {
  std::string body;
  for (const auto& [headers, content] : parts)
    body += "--" + bound + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
  return body + "--" + bound + "--\r\n";
}
const std::string kMultipartType = "Content-Type: multipart/form-data; boundary=BND";
const std::string kJsonPart =
    "Content-Disposition: form-data; name=\"event\"\r\nContent-Type: application/json";
const std::string kImagePart =
    "Content-Disposition: form-data; name=\"pic\"; filename=\"car.jpg\"\r\nContent-Type: image/jpeg";
const std::string kXmlPart = "Content-Disposition: form-data; name=\"anpr.xml\"; filename=\"anpr.xml\"";

// Makes exactly `n` parts: n - 1 fillers and then the plate, so the server has to get through them
// all to find it. For 64 that is f0 to f62 plus the plate. The blanks around the value must be
// trimmed.
std::vector<std::pair<std::string, std::string>> TextParts(int n) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < n - 1; ++i)
    parts.emplace_back("Content-Disposition: form-data; name=\"f" + std::to_string(i) + "\"", "x");
  parts.emplace_back("Content-Disposition: form-data; name=\"plate\"", " 77\u062f123 ");
  return parts;
}

// Trailing blanks keep the JSON valid at any length, so a refusal can come only from the size. The
// object takes 14 bytes, and 1048576 therefore means 1048562 blanks. `size` must be at least 14,
// or the unsigned subtraction wraps.
std::string PaddedJson(std::size_t size) {
  std::string body = R"({"plate":"11"})";
  return body + std::string(size - body.size(), ' ');
}

// The fixed text takes 39 bytes in front and 10 behind, so 262144 leaves 262095 filler letters.
// `size` must be at least 49. The plate stands before the filler, so a parser that stopped early
// would still find it, and the refusal one byte higher shows that the whole part is measured.
std::string XmlPlate(std::size_t size) {
  std::string head = "<a><licensePlate>44</licensePlate><pad>";
  std::string tail = "</pad></a>";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// Size rows come in pairs around a limit: 1048576 bytes pass on /plate and one more is 413, while
// the tollgate route still takes that larger body. Multipart has its own limits: a 3 MiB image
// passes, but an 8 MiB one plus its framing does not, and an XML part may have 262144 bytes. A
// declared type that cannot be used gives 415, whereas content that was tried and failed gives
// 400, so "hello" is 415 as text/plain and 400 without a type. A fraction of 0.9 becomes 90, and
// 87 stays 87.
INSTANTIATE_TEST_SUITE_P(
    Bodies, PayloadTest,
    ::testing::ValuesIn(std::vector<PayloadCase>{
        {"json",
         "/plate",
         {"Content-Type: application/json; charset=utf-8"},
         R"({"plate":" 12)"
         "\u064A"
         R"(345 ","confidence":0.9,"camera":"gate"})",
         200,
         "12\u06CC345",
         90,
         "gate"},
        {"json_vendor_suffix_type",
         "/plate",
         {"Content-Type: application/vnd.cam+json"},
         kJsonPlate,
         200,
         kPlate},
        {"json_trailing_bytes_ignored",
         "/plate",
         {"Content-Type: application/json"},
         kJsonPlate + "garbage",
         200,
         kPlate},
        {"json_null", "/plate", {"Content-Type: application/json"}, "null", 400, std::nullopt},
        {"json_array", "/plate", {"Content-Type: application/json"}, "[]", 400, std::nullopt},
        {"json_empty_object", "/plate", {"Content-Type: application/json"}, "{}", 400, std::nullopt},
        {"text_plain_hello", "/plate", {"Content-Type: text/plain"}, "hello", 415, std::nullopt},
        {"no_type_hello", "/plate", {}, "hello", 400, std::nullopt},
        {"text_plain_xml_after_blank",
         "/plate",
         {"Content-Type: text/plain"},
         " <a><licensePlate>12AB</licensePlate></a>",
         200,
         "12AB"},
        {"text_plain_empty_xml_element", "/plate", {"Content-Type: text/plain"}, " <a/>", 400, std::nullopt},
        {"no_type_xml_after_bom_and_blank",
         "/plate",
         {},
         "\xEF\xBB\xBF\r\n<a><licensePlate>12AB</licensePlate></a>",
         200,
         "12AB"},
        {"text_plain_json", "/plate", {"Content-Type: text/plain; charset=utf-8"}, kJsonPlate, 200, kPlate},
        {"image_type_refused", "/plate", {"Content-Type: image/jpeg"}, "\xff\xd8", 415, std::nullopt},
        {"malformed_type_is_sniffed", "/plate", {"Content-Type: what ever"}, kJsonPlate, 200, kPlate},
        {"xml_entities_refused",
         "/plate",
         {"Content-Type: application/xml"},
         "<!DOCTYPE a [<!ENTITY e \"99\">]><a><licensePlate>&e;</licensePlate></a>",
         400,
         std::nullopt},
        {"xml_broken", "/plate", {"Content-Type: text/xml"}, "<a><licensePlate>1</a>", 400, std::nullopt},
        {"form",
         "/plate",
         {"Content-Type: application/x-www-form-urlencoded"},
         "plate=12%D8%A834567&camera=+lane+2+&confidence=87",
         200,
         kPlate,
         87,
         "lane 2"},
        {"form_semicolon",
         "/plate",
         {"Content-Type: application/x-www-form-urlencoded"},
         "plate=1;camera=2",
         400,
         std::nullopt},
        {"placeholder_without_digit",
         "/plate",
         {"Content-Type: application/json"},
         R"({"plate":"unknown"})",
         200,
         std::nullopt},
        {"plate_of_64",
         "/plate",
         {"Content-Type: application/json"},
         R"({"plate":")" + std::string(63, 'A') + "1\"}",
         200,
         std::string(63, 'A') + "1"},
        {"plate_of_65",
         "/plate",
         {"Content-Type: application/json"},
         R"({"plate":")" + std::string(64, 'A') + "1\"}",
         400,
         std::nullopt},
        {"plate_body_limit",
         "/plate",
         {"Content-Type: application/json"},
         PaddedJson(1048577),
         413,
         std::nullopt},
        {"plate_body_at_limit", "/plate", {"Content-Type: application/json"}, PaddedJson(1048576), 200, "11"},
        {"tollgate_reads_larger_body",
         "/NotificationInfo/TollgateInfo",
         {"Content-Type: application/json"},
         PaddedJson(1048577),
         200,
         "11"},
        {"multipart_without_boundary",
         "/plate",
         {"Content-Type: multipart/form-data"},
         Multipart({{kJsonPart, kJsonPlate}}),
         400,
         std::nullopt},
        {"multipart_broken_boundary_parameter",
         "/plate",
         {"Content-Type: multipart/form-data; boundary"},
         Multipart({{kJsonPart, kJsonPlate}}),
         400,
         std::nullopt},
        {"multipart_64_parts", "/plate", {kMultipartType}, Multipart(TextParts(64)), 200, "77\u062f123"},
        {"multipart_65_parts", "/plate", {kMultipartType}, Multipart(TextParts(65)), 413, std::nullopt},
        {"multipart_xml_part_at_limit",
         "/plate",
         {kMultipartType},
         Multipart({{kXmlPart, XmlPlate(262144)}}),
         200,
         "44"},
        {"multipart_xml_part_over_limit",
         "/plate",
         {kMultipartType},
         Multipart({{kXmlPart, XmlPlate(262145)}}),
         413,
         std::nullopt},
        {"multipart_image_next_to_json",
         "/plate",
         {kMultipartType},
         Multipart({{kImagePart, std::string(3 << 20, '\xAB')}, {kJsonPart, kJsonPlate}}),
         200,
         kPlate},
        {"multipart_images_only",
         "/plate",
         {kMultipartType},
         Multipart({{kImagePart, "\xff\xd8\xff\xd9"}, {kImagePart, "\xff\xd8"}}),
         400,
         std::nullopt},
        {"multipart_body_over_limit",
         "/plate",
         {kMultipartType},
         Multipart({{kImagePart, std::string(8 << 20, 'i')}, {kJsonPart, kJsonPlate}}),
         413,
         std::nullopt},
        {"multipart_json_part_over_allowance",
         "/plate",
         {kMultipartType},
         Multipart({{kJsonPart, PaddedJson(1048577)}}),
         413,
         std::nullopt},
        {"multipart_first_json_object_wins",
         "/plate",
         {kMultipartType},
         Multipart({{kJsonPart, "[1]"}, {kJsonPart, R"({"plate":"21"})"}, {kJsonPart, R"({"plate":"22"})"}}),
         200,
         "21"},
        {"multipart_unclosed",
         "/plate",
         {kMultipartType},
         "--BND\r\n" + kJsonPart + "\r\n\r\n" + kJsonPlate,
         400,
         std::nullopt},
    }),
    [](const auto& row) { return row.param.name; });

// An expected event and answer for one recorded camera request. A nullopt confidence means that
// the event must carry none, which is different from zero.
struct FixtureCase {
  std::string name;
  std::string target;
  std::string content_type;
  std::string file;  // under this suite's fixtures
  std::string plate;
  std::optional<double> confidence;
  std::string camera;
  std::string reply;
};

class CameraFixtureTest : public PushServerTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(CameraFixtureTest, AcceptsTheVendorsPush) {
  Start();
  const FixtureCase& c = GetParam();
  std::string body = testing::ReadFile(testing::Fixture(c.file));
  // Stops on an empty fixture here, which would otherwise show up as a puzzling refusal from the
  // server.
  ASSERT_FALSE(body.empty());
  Reply r = Exchange(Request("POST", c.target, {"Content-Type: " + c.content_type, kHeaderTok}, body));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, c.reply);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].raw, c.plate);
  EXPECT_EQ(events[0].confidence, c.confidence);
  EXPECT_EQ(events[0].camera, c.camera);
}

// The boundary in the first row has to match the one inside the recorded file. The tollgate row
// expects a small JSON object as the answer, while the /plate rows expect an empty body.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraFixtureTest,
    ::testing::ValuesIn(std::vector<FixtureCase>{
        {"hikvision_isapi_multipart", "/plate", "multipart/form-data; boundary=MIME_boundary",
         "hikvision-anpr-multipart.bin", "KH35192", 100, "10.2.124.188#1", ""},
        {"dahua_tollgate", "/NotificationInfo/TollgateInfo", "application/json;charset=UTF-8",
         "dahua-tollgate.json", kPlate, 87, "", "{}\n"},
        {"milesight_json", "/plate", "application/json", "milesight-lpr.json", "55\u062c12311", std::nullopt,
         "", ""},
    }),
    [](const auto& row) { return row.param.name; });

// Refused and authorised requests draw on separate allowances, so strangers cannot use up what a
// camera with the token needs. The manual clock stands still during each burst, which makes the
// counts exact: 10 of 11 refused requests get 401 and 20 of 21 authorised ones get 200.
TEST_F(PushServerTest, RefusedFloodLeavesAuthorisedAllowance) {
  Start();
  const std::string refused = Request("POST", "/plate", {}, kJsonPlate);
  std::vector<std::future<int>> flood;
  for (int i = 0; i < 11; ++i)
    flood.push_back(std::async(std::launch::async, [&] { return Exchange(refused).status; }));
  // The order in which the parallel requests are served is unknown, so the test counts statuses
  // and does not ask which request was turned away.
  std::map<int, int> counts;
  for (auto& f : flood) ++counts[f.get()];
  EXPECT_EQ(counts, (std::map<int, int>{{401, 10}, {429, 1}}));

  const std::string good = Request("POST", "/plate", {kHeaderTok}, kJsonPlate);
  std::vector<std::future<int>> burst;
  for (int i = 0; i < 21; ++i)
    burst.push_back(std::async(std::launch::async, [&] { return Exchange(good).status; }));
  counts.clear();
  for (auto& f : burst) ++counts[f.get()];
  EXPECT_EQ(counts, (std::map<int, int>{{200, 20}, {429, 1}}));
  EXPECT_EQ(Exchange(good).body, "rate limit\n");

  // A second later the authorised bucket holds 20 again, the refused one 5.
  clock_.Advance(1s);
  EXPECT_EQ(Exchange(good).status, 200);
  // These five use up what one second has refilled, and the sixth is 429 again. Had the refused
  // bucket gone back to its full 10, the last check would fail.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Exchange(refused).status, 401);
  EXPECT_EQ(Exchange(refused).status, 429);
}

TEST_F(PushServerTest, ContinueOnlyWhenTheBodyWillBeRead) {
  Start();
  {
    Client c(port_);
    c.Send("POST /plate HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Type: application/json\r\n" +
           kHeaderTok + "\r\nContent-Length: " + std::to_string(kJsonPlate.size()) + "\r\n\r\n");
    // The interim response is exactly 25 bytes long: a 21-byte status line and two line ends. The
    // body is sent only after it, as a waiting client would do.
    EXPECT_EQ(c.ReadRaw(25), "HTTP/1.1 100 Continue\r\n\r\n");
    c.Send(kJsonPlate);
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
  }
  {
    Client c(port_);
    // No token, and a large body that is announced but never sent. The answer must come from the
    // head alone. Read would return an interim 100 as a response of its own, so seeing 401 first
    // also proves that the body was not invited. The connection then has to close, because the
    // announced body is still outstanding.
    c.Send("POST /plate HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 401);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(PushServerTest, ChunkedBodiesAndKeptConnections) {
  Start();
  Client c(port_, "127.0.0.2");
  std::string body = Multipart({{kImagePart, std::string(100000, 'j')}, {kJsonPart, kJsonPlate}});
  std::string chunked;
  // Cuts the body every 7777 bytes, regardless of where parts and delimiters fall, so the server
  // has to join the pieces before it looks for boundaries. Each size line is hexadecimal: 7777
  // becomes 1e61. The last piece is whatever remains.
  for (std::size_t off = 0; off < body.size(); off += 7777) {
    std::string piece = body.substr(off, 7777);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  // The second round reuses the connection. It works only if the first body was consumed up to and
  // including its final zero chunk. The same plate twice gives two events, so the server does not
  // merge repeats.
  for (int round = 0; round < 2; ++round) {
    c.Send(Request("POST", "/plate", {kMultipartType, "Transfer-Encoding: chunked"}, chunked, false));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value()) << round;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(PushServerTest, SlowHeadersAreCutOff) {
  header_timeout_ = 500ms;
  Start();
  // Both other timeouts stay at ten seconds, so a cut within the four seconds allowed below can
  // only come from the header timeout.
  EXPECT_EQ(server_->limits().request_timeout, 10s);
  EXPECT_EQ(server_->limits().idle_timeout, 10s);
  Client c(port_, "127.0.0.2");
  const std::string head = "POST /plate HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte every 50 ms keeps the connection busy but never completes the head.
  for (int i = 0; i < 100 && !closed; ++i) {
    // The text wraps round after 39 bytes but contains no empty line, so the head stays incomplete
    // however long this runs. A send right after the server has closed may still succeed, and a
    // later one then fails, which is why the loop goes on until it sees an error. The lower bound
    // of 400 ms leaves a little slack under the 500 ms setting.
    closed = !c.TrySend(std::string(1, head[static_cast<std::size_t>(i) % head.size()]));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(PushServerTest, SamplesTheFirstRequestsRedacted) {
  config::Plate p = PushConfig();
  p.captureSamples = 3;
  Start(p);
  // The token appears in the path prefix, the query, a header and the body at once, so each place
  // must be redacted on its own. The odd letter case of the other header names checks that they
  // are matched without regard to case.
  Exchange(
      Request("POST", "/t/" + kTok + "/plate?token=" + kTok + "&plate=1",
              {"Content-Type: application/json", "authorization: Basic c2VjcmV0", "COOKIE: s=1", kHeaderTok},
              std::string(R"({"plate":"12","note":")") + kToken + "\"}"));
  std::string hik = testing::ReadFile(testing::Fixture("hikvision-anpr-multipart.bin"));
  Exchange(Request("POST", "/plate", {"Content-Type: multipart/form-data; boundary=MIME_boundary"}, hik),
           "127.0.0.2");
  Exchange(Request("POST", "/NotificationInfo/KeepAlive", {}, "x"), "127.0.0.2");  // never sampled
  Exchange(Request("POST", "/plate", {}, "not json"), "127.0.0.2");
  Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.2");  // over the quota

  const auto dir = tmp_ / "data" / "plate-samples";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // Directory order is unspecified. The names differ just in the number before the extension, so
  // comparing the last six characters, such as "-1.txt" and "-2.txt", puts them in request order.
  // This works for single digits, enough for a quota of three.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string().back() < b.filename().string().back() ||
           a.filename().string().substr(a.filename().string().size() - 6) <
               b.filename().string().substr(b.filename().string().size() - 6);
  });
  ASSERT_EQ(files.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(files[static_cast<std::size_t>(i)].filename().string(),
              "20261118T102030.123Z-" + std::to_string(i + 1) + ".txt");
    struct stat st {};
    ASSERT_EQ(stat(files[static_cast<std::size_t>(i)].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  const std::string first = testing::ReadFile(dir / "20261118T102030.123Z-1.txt");
  EXPECT_EQ(first.find(kToken), std::string::npos);
  // The first letter is left out so that both "Cookie" and "cookie" would be caught. The next
  // check does the same.
  EXPECT_EQ(first.find("ookie"), std::string::npos);
  EXPECT_EQ(first.find("uthorization"), std::string::npos);
  EXPECT_EQ(first.find("Ridedur"), std::string::npos);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It ends at
  // the colon because the client's port differs from run to run.
  EXPECT_EQ(first.rfind("# baskool-agent plate sample 1, 2026-11-18T10:20:30Z\n# status: 200\n"
                        "POST /t/[token]/plate?token=[token]&plate=1 HTTP/1.1\nHost: cam.test\n"
                        "X-Remote-Addr: 127.0.0.1:",
                        0),
            0u);
  EXPECT_NE(first.find("\nContent-Type: application/json\n"), std::string::npos);
  EXPECT_NE(first.find("\n\n{\"plate\":\"12\",\"note\":\"[token]\"}"), std::string::npos);

  // In a multipart sample the XML part is kept as text, while the picture is replaced by a note of
  // its size. The last check looks for the two bytes a JPEG starts with, to show that no image
  // data got through.
  const std::string second = testing::ReadFile(dir / "20261118T102030.123Z-2.txt");
  EXPECT_NE(second.find(
                "--MIME_boundary\nContent-Disposition: form-data; name=\"anpr.xml\"; filename=\"anpr.xml\"\n"
                "Content-Length: 2933\nContent-Type: application/xml\n\n<?xml"),
            std::string::npos);
  EXPECT_NE(second.find("</EventNotificationAlert>\n\n--MIME_boundary\n"), std::string::npos);
  EXPECT_NE(second.find("\n\n[image 3038 bytes]\n--MIME_boundary--\n"), std::string::npos);
  EXPECT_EQ(second.find("\xff\xd8"), std::string::npos);

  // The third sample is the rejected "not json" request. That shows two things: refused bodies
  // count towards the quota, and the keepalive before it took no place.
  EXPECT_NE(testing::ReadFile(dir / "20261118T102030.123Z-3.txt").find("# status: 400\n"), std::string::npos);

  // A new run may write as many again.
  ASSERT_TRUE(Stop().has_value());
  // Numbering starts again at 1 with each run, so the new second is what gives this file a name
  // different from the first sample of the earlier run.
  clock_.Advance(1s);
  Start(p);
  Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.2");
  EXPECT_TRUE(std::filesystem::exists(dir / "20261118T102031.123Z-1.txt"));
}

// Several requests at once still start exactly the quota.
TEST_F(PushServerTest, SampleQuotaHoldsUnderConcurrency) {
  config::Plate p = PushConfig();
  p.captureSamples = 4;
  Start(p);
  std::vector<std::future<int>> all;
  // Twelve requests stay below the authorised allowance of 20, so each must get 200 and none is
  // lost to the rate limit. With a quota of 4, the other eight have to be answered without leaving
  // a file.
  for (int i = 0; i < 12; ++i) {
    all.push_back(std::async(std::launch::async, [&] {
      return Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.2").status;
    }));
  }
  for (auto& f : all) EXPECT_EQ(f.get(), 200);
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp_ / "data" / "plate-samples"))
    ++n;
  EXPECT_EQ(n, 4u);
}

TEST_F(PushServerTest, UnwritableSampleIsLoggedAndRequestAnswered) {
  config::Plate p = PushConfig();
  p.captureSamples = 1;
  // A regular file in place of the parent folder makes creating the sample folder fail even for
  // root, which removing permissions would not do.
  testing::WriteFile(tmp_ / "data", "a file where the folder should be");
  Start(p);
  EXPECT_EQ(Exchange(Request("POST", "/plate", {}, kJsonPlate), "127.0.0.2").status, 200);
  EXPECT_EQ(Events().size(), 1u);
  auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("level=WARN msg=\"plate sample not written\" err=") != std::string::npos;
  }));
}

TEST_F(PushServerTest, LogsCarryNoToken) {
  Start();
  // Both requests are authorised and then rejected for their content, because that is the path
  // that logs the target. The logged path with a query is expected in quotes and the plain one
  // without, so the two searches are written differently.
  Exchange(Request("POST", "/t/" + kTok + "/plate?token=" + kTok, {kHeaderTok}, "not json"));
  Exchange(Request("POST", "/plate/" + kTok, {}, "{\"x\":1}"));
  auto lines = LogLines();
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_EQ(all.find(kToken), std::string::npos) << all;
  EXPECT_NE(all.find("msg=\"plate push rejected\" path=\"/t/[token]/plate?token=[token]\" status=400"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("path=/plate/[token] status=400"), std::string::npos) << all;
  EXPECT_NE(all.find("msg=\"plate allowedIps entry ignored\" entry=not-an-address"), std::string::npos)
      << all;
  EXPECT_NE(all.find("msg=\"plate push receiver listening\" addr=127.0.0.1:"), std::string::npos) << all;
}

// Sends the same kinds of request through the curl command, an independent HTTP client, so the
// server is not tested just against text built by Request. It needs curl and a shell on the
// machine.
TEST_F(PushServerTest, CurlPushesEveryWay) {
  Start();
  testing::TempDir files;
  const std::string xml = testing::Fixture("hikvision-anpr-plate-detected.xml").string();
  // Not a real picture: 200000 equal bytes, marked as an image by the type given on the command
  // line. The server must skip it and take the plate from the XML part.
  testing::WriteFile(files / "pic.jpg", std::string(200000, '\xAA'));
  const std::string url = "http://127.0.0.1:" + std::to_string(port_);
  struct CurlCase {
    std::string args;
    std::string want;
  };
  const std::vector<CurlCase> cases{
      {"-G --data-urlencode 'plate=" + std::string(kPlate) + "' --data-urlencode 'token=" + kTok + "' " +
           url + "/plate",
       "200"},
      {"-H 'X-Ridedur-Token: " + kTok + "' -H 'Expect: 100-continue' -F 'anpr.xml=@" + xml +
           ";type=application/xml' -F 'pic=@" + (files / "pic.jpg").string() + ";type=image/jpeg' " + url +
           "/plate",
       "200"},
      {"--interface 127.0.0.2 -H 'Content-Type: application/json' -H 'Transfer-Encoding: chunked' "
       "--data-binary "
       "'{\"PlateNumber\":\"99\"}' " +
           url + "/NotificationInfo/TollgateInfo",
       "200"},
      {"-H 'Content-Type: application/json' --data-binary '{\"plate\":\"1\"}' " + url + "/plate", "401"},
      {"-X PATCH " + url + "/plate", "405"},
  };
  for (const auto& c : cases) {
    // Standard output carries just the status code, since the body is discarded. Error output is
    // merged in, so a missing curl or a failed connection appears in the comparison and not as an
    // empty string.
    const std::string cmd = "curl -s -S --max-time 10 -o /dev/null -w '%{http_code}' " + c.args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    EXPECT_EQ(out, c.want) << cmd;
  }
  // The cases run one after another, so events are in case order. The last two were refused with
  // 401 and 405 and must have left none.
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].raw, kPlate);
  EXPECT_EQ(events[1].raw, "KH35192");
  EXPECT_EQ(events[2].raw, "99");
}

TEST_F(PushServerTest, HealthFollowsTheRun) {
  Start();
  EXPECT_EQ(Health(), (std::vector<std::string>{std::string(kHealthActive)}));
  // A request in flight when the stop comes is finished.
  Client c(port_, "127.0.0.2");
  c.Send("POST /plate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(kJsonPlate.size()) + "\r\n\r\n" + kJsonPlate.substr(0, 5));
  // Gives the server time to take in the head and the first five body bytes, so the request is
  // truly under way when the stop comes. The second pause lets the stop take effect before the
  // rest of the body is sent.
  std::this_thread::sleep_for(100ms);
  // Cancels directly instead of calling Stop, because Stop would wait for a run that cannot finish
  // until the remaining body has been sent.
  ctx_->Cancel();
  std::this_thread::sleep_for(100ms);
  c.Send(kJsonPlate.substr(5));
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(done_.wait_for(5s), std::future_status::ready);
  // The run must end soon after the answer. Waiting for the kept connection to reach its
  // ten-second idle limit would fail this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_TRUE(done_.get().has_value());
  EXPECT_EQ(Health(), (std::vector<std::string>{std::string(kHealthActive), std::string(kHealthStopped)}));
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(PushServerTest, ListenAddressInUse) {
  Start();
  config::Plate p = PushConfig();
  // Uses the address the first server really got, with its actual port. The configured port 0
  // would simply give the second server another free one.
  p.listen = server_->Addr();
  PushServer second(log_, p, clock_);
  std::vector<std::string> health;
  second.SetHealthSink([&](const std::string& h) { health.push_back(h); });
  // The event sink can be null because Run fails on listening, before there is any request to
  // report. `second` and `health` are locals used by an executor thread, so the test has to wait
  // for the result before it reads them or returns. That wait also makes the unlocked vector
  // readable here.
  auto result = net::co_spawn(io_, second.Run(base::Context::Background(), nullptr), net::use_future);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto r = result.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("listen tcp 127.0.0.1:"), std::string::npos) << r.error().message;
  // The error state must be the one report: an active state announced before the listen succeeded
  // would show up here as an extra entry.
  EXPECT_EQ(health, (std::vector<std::string>{std::string(kHealthError)}));
}

}  // namespace
}  // namespace kesto::plate
