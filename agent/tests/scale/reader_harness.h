// Shared by the reader's tests: a live record that remembers what the reader wrote, a reader running
// on an io_context thread of its own, and a loopback TCP peer playing the indicator.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "scale/reader.h"

namespace kesto::scale::testing {

// Polls a condition every few milliseconds for at most `limit`.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// The scale part of a live record, as the reader leaves it, plus every health text it was given.
class RecordingRecord : public ScaleRecord {
 public:
  struct Put {
    std::int64_t kg;
    bool stable;
    std::string raw;
  };

  void SetScaleConnected(bool connected, const std::string& health) override {
    std::lock_guard lock(mu_);
    if (connected_ && !connected) ++disconnects_;
    connected_ = connected;
    health_ = health;
    healths_.push_back(health);
  }
  void ClearStable() override {
    std::lock_guard lock(mu_);
    stable_ = false;
  }
  void SetParseErrors(std::int64_t n) override {
    std::lock_guard lock(mu_);
    parse_errors_ = n;
  }
  void NoteFrame(const base::Timestamp&) override {
    std::lock_guard lock(mu_);
    ++frames_;
  }
  void PutReading(std::int64_t kg, bool stable, const std::string& raw, const base::Timestamp&) override {
    std::lock_guard lock(mu_);
    puts_.push_back({kg, stable, raw});
    stable_ = stable;
    parse_errors_ = 0;
    if (connected_) health_ = "connected-by-reading";
  }

  bool connected() const {
    std::lock_guard l(mu_);
    return connected_;
  }
  // How often a connection went down.
  int disconnects() const {
    std::lock_guard l(mu_);
    return disconnects_;
  }
  std::vector<std::string> healths() const {
    std::lock_guard l(mu_);
    return healths_;
  }
  std::string health() const {
    std::lock_guard l(mu_);
    return health_;
  }
  std::int64_t parse_errors() const {
    std::lock_guard l(mu_);
    return parse_errors_;
  }
  std::int64_t frames() const {
    std::lock_guard l(mu_);
    return frames_;
  }
  bool stable() const {
    std::lock_guard l(mu_);
    return stable_;
  }
  std::vector<Put> puts() const {
    std::lock_guard l(mu_);
    return puts_;
  }
  std::vector<std::int64_t> weights() const {
    std::lock_guard l(mu_);
    std::vector<std::int64_t> out;
    for (const auto& p : puts_) out.push_back(p.kg);
    return out;
  }

 private:
  mutable std::mutex mu_;
  bool connected_ = false;
  std::string health_;
  std::vector<std::string> healths_;
  std::int64_t parse_errors_ = 0;
  std::int64_t frames_ = 0;
  int disconnects_ = 0;
  bool stable_ = false;
  std::vector<Put> puts_;
};

// Log lines kept for the test, with the time each arrived.
class LogCapture {
 public:
  LogCapture()
      : logger_(base::LogLevel::kDebug, [this](std::string_view l) {
          std::lock_guard lock(mu_);
          lines_.push_back({std::string(l), std::chrono::steady_clock::now()});
        }) {}
  const base::Logger& logger() const { return logger_; }
  std::vector<std::string> Matching(const std::string& needle) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [l, t] : lines_)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  std::vector<std::chrono::steady_clock::time_point> TimesOf(const std::string& needle) const {
    std::lock_guard lock(mu_);
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const auto& [l, t] : lines_)
      if (l.find(needle) != std::string::npos) out.push_back(t);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines_;
  base::Logger logger_;
};

// A reader running on its own io_context thread until Stop.
class RunningReader {
 public:
  explicit RunningReader(Reader& reader) : ctx_(base::Context::Background()) {
    auto strand = boost::asio::make_strand(io_);
    boost::asio::co_spawn(strand, reader.Run(ctx_), [this](std::exception_ptr) { finished_ = true; });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningReader() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    ctx_->Cancel();
    WaitUntil([this] { return finished_.load(); });
    io_.stop();
    thread_.join();
  }
  bool finished() const { return finished_; }

 private:
  boost::asio::io_context io_;
  base::ContextPtr ctx_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// A listening socket on 127.0.0.1 with an ephemeral port; accepts and talks with blocking calls.
class Peer {
 public:
  Peer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Peer() {
    CloseClient();
    ::close(listen_fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits up to `limit` for the reader to connect.
  bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    CloseClient();
    client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_fd_ >= 0;
  }
  void Send(std::string_view bytes) { ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Bytes the reader wrote, waiting up to `limit` for at least one.
  std::string Receive(std::chrono::milliseconds limit) {
    pollfd p{client_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return "";
    char buf[256];
    ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  void CloseClient() {
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kesto::scale::testing
