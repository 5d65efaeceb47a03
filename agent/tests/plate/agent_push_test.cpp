// The real agent program in push mode on loopback, driven by real clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "plate/texts.h"
#include "support/test_support.h"

#ifdef KESTO_AGENT_BIN

namespace kesto::plate {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

constexpr char kToken[] = "yard-camera-token-0123";

unsigned short FreePort() { return kesto::testing::FreeLoopbackPort(); }

// One HTTP exchange with a fresh connection; status 0 when nothing answered.
std::pair<int, std::string> Http(unsigned short port, bhttp::verb method, const std::string& target,
                                 const std::string& body = "", const std::string& source = "127.0.0.1") {
  net::io_context io;
  net::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.open(net::ip::tcp::v4());
  s.bind({net::ip::make_address(source), 0}, ec);
  s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return {0, ""};
  timeval tv{3, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bhttp::request<bhttp::string_body> req(method, target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  if (!body.empty()) req.set(bhttp::field::content_type, "application/json");
  req.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  bhttp::write(s, req, ec);
  boost::beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res, ec);
  if (ec) return {0, ""};
  return {static_cast<int>(res.result_int()), res.body()};
}

// Starts a fresh agent process for each test, with its own ports, folder and configuration, and
// stops it afterwards. Tests talk to it over HTTP only and read its files from `tmp_`.
class AgentPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_port_ = FreePort();
    push_port_ = FreePort();
    const std::string config = R"({"deviceName":"push-test","listen":"127.0.0.1:)" +
                               std::to_string(api_port_) +
                               R"(","scale":{"enabled":false},"plate":{"mode":"push","listen":"127.0.0.1:)" +
                               std::to_string(push_port_) + R"(","token":")" + kToken +
                               R"(","dedupSeconds":20,"captureSamples":2,"allowedIps":["127.0.0.2"]}})";
    testing::WriteFile(tmp_ / "config.json", config);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const std::string cfg = (tmp_ / "config.json").string();
      // The agent's stderr goes to a file, which explains a failed start and is later searched for
      // the token.
      freopen((tmp_ / "agent.log").c_str(), "w", stderr);
      execl(KESTO_AGENT_BIN, KESTO_AGENT_BIN, "-config", cfg.c_str(), "run", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child at once, so it can't go on running the
      // tests as a second copy of the parent.
      _exit(127);
    }
    // Both listeners must answer before a test begins. The sleeps add up to at most 5 s, and the
    // push side is asked from the allowed address because the request carries no token.
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      up = Http(api_port_, bhttp::verb::get, "/live").first == 200 &&
           Http(push_port_, bhttp::verb::get, "/NotificationInfo/KeepAlive", "", "127.0.0.2").first == 200;
      if (!up) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(up) << testing::ReadFile(tmp_ / "agent.log");
  }
  void TearDown() override {
    // Needed when fork failed or never ran: kill with -1 would signal every process this user may
    // signal, and with 0 the whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // waitpid returns 0 while the agent still runs, giving it about 10 s to stop. If the loop has
    // already collected it, the next waitpid returns -1 rather than 0, so the forced kill is
    // skipped.
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "the agent did not stop";
    }
  }
  // Throws when the agent did not answer, since an empty body is not valid JSON.
  boost::json::value Live() { return boost::json::parse(Http(api_port_, bhttp::verb::get, "/live").second); }

  testing::TempDir tmp_;
  unsigned short api_port_ = 0;
  unsigned short push_port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(AgentPushTest, LiveShowsEachAcceptedPlateWithItsSequence) {
  EXPECT_EQ(Live().at("plateHealth").as_string(), std::string(kHealthActive));
  EXPECT_TRUE(Live().at("plate").is_null());

  struct Push {
    std::string target;
    std::string body;
    std::string source;
    int status;
    std::string live_raw;  // the plate /live shows afterwards
    std::int64_t live_seq;
  };
  const std::string tok = kToken;
  // The order matters, as each row builds on the state the earlier ones left. The token is taken
  // from the query or from either path form, and the allowed address needs none. A 200 does not
  // mean the plate was stored: the repeat in the second row and "unknown" in the fifth both get
  // one and leave the sequence alone. The last row is accepted as 3 although 12B345 was seen
  // moments ago, because 77C999 came in between.
  const std::vector<Push> pushes{
      {"/plate?token=" + tok, R"({"plate":"12B345","confidence":0.9,"camera":"gate"})", "127.0.0.1", 200,
       "12B345", 1},
      {"/plate/" + tok, R"({"plate":"12B345"})", "127.0.0.1", 200, "12B345", 1},  // repeat within dedup
      {"/plate", R"({"plate":"77C999"})", "127.0.0.2", 200, "77C999", 2},
      {"/plate", R"({"plate":"55D111"})", "127.0.0.1", 401, "77C999", 2},
      {"/plate?token=" + tok, R"({"plate":"unknown"})", "127.0.0.1", 200, "77C999", 2},
      {"/t/" + tok + "/plate", R"({"plate":"12B345"})", "127.0.0.1", 200, "12B345", 3},
  };
  for (const auto& p : pushes) {
    EXPECT_EQ(Http(push_port_, bhttp::verb::post, p.target, p.body, p.source).first, p.status) << p.target;
    boost::json::value live = Live();
    ASSERT_TRUE(live.at("plate").is_object()) << p.target;
    EXPECT_EQ(live.at("plate").at("raw").as_string(), p.live_raw) << p.target;
    EXPECT_EQ(live.at("plate").at("seq").to_number<std::int64_t>(), p.live_seq) << p.target;
  }
  // The last accepted push named no camera, so "gate" from the first one must not linger.
  EXPECT_EQ(Live().at("plate").at("camera").as_string(), "");

  // The first two accepted pushes were sampled, under the data folder beside the configuration.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp_ / "data" / "plate-samples")) {
    names.push_back(e.path().filename().string());
    struct stat st {};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = testing::ReadFile(e.path());
    // The sampled requests carried the token in their targets, so this shows it was taken out
    // before writing.
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
  ASSERT_EQ(names.size(), 2u);
  // Directory order is unspecified, so the names are sorted by what follows the last dash, "1.txt"
  // before "2.txt".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.rfind('-')) < b.substr(b.rfind('-'));
  });
  EXPECT_TRUE(names[0].ends_with("Z-1.txt")) << names[0];
  EXPECT_TRUE(names[1].ends_with("Z-2.txt")) << names[1];

  const std::string log = testing::ReadFile(tmp_ / "agent.log");
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

}  // namespace
}  // namespace kesto::plate

#endif  // KESTO_AGENT_BIN
