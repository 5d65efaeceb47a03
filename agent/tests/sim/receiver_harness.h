// A plate receiver for the simulator tests: answers each request on 127.0.0.1 with the status a script
// gives for its number and keeps every request whole, with the time it arrived.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesto::sim::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A push receiver on 127.0.0.1 answering each request with the status the script gives for its number;
// it keeps every request whole.
class Receiver {
 public:
  explicit Receiver(std::function<std::string(int)> status)
      : status_(std::move(status)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Receiver() {
    stop_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/plate";
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  void Loop() {
    for (int n = 0; !stop_; ++n) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      net::streambuf buf;
      std::size_t head = net::read_until(s, buf, "\r\n\r\n", ec);
      std::string req(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
      auto cl = req.find("Content-Length: ");
      std::size_t length = cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16));
      if (req.size() < head + length) {
        std::string rest(head + length - req.size(), '\0');
        net::read(s, net::buffer(rest), ec);
        req += rest;
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        times_.push_back(std::chrono::steady_clock::now());
      }
      std::string reply = "HTTP/1.1 " + status_(n) + "\r\nContent-Length: 2\r\n\r\n{}";
      net::write(s, net::buffer(reply), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  std::function<std::string(int)> status_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::thread thread_;
};

}  // namespace kesto::sim::testing
