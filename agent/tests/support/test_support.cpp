#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <random>
#include <sstream>

namespace kesto::testing {
namespace {

// The fixed ports of the agent, the indicator simulator and the cameras are all below this.
constexpr int kFirstChosenPort = 10000;

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kesto-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::filesystem::path Fixture(const std::string& relative) {
  return std::filesystem::path(KESTO_FIXTURES_DIR) / relative;
}

unsigned short FreeLoopbackPort() {
  // Drawn below the kernel's ephemeral range, which port 0 and every outgoing connection draw from:
  // a port the kernel handed out and this closed can go to a connection of a test running beside this
  // one before the server binds it. Below that range only a test's own choice binds a port.
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  boost::asio::io_context io;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  if (ephemeral_low > kFirstChosenPort + 1000) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> port(kFirstChosenPort, ephemeral_low - 1);
    for (int tries = 0; tries < 100; ++tries) {
      boost::asio::ip::tcp::acceptor acceptor(io);
      boost::system::error_code ec;
      const boost::asio::ip::tcp::endpoint at(loopback, static_cast<unsigned short>(port(pick)));
      acceptor.open(at.protocol(), ec);
      if (!ec) acceptor.bind(at, ec);
      if (!ec) return at.port();
    }
  }
  boost::asio::ip::tcp::acceptor acceptor(io, {loopback, 0});
  return acceptor.local_endpoint().port();
}

}  // namespace kesto::testing
