/*
 * Builds HTTP replies by name and serves them on a loopback socket. HostileReplyNamed turns a name
 * and a body into a fixed start and an optional endless piece; the camera's constructor listens
 * and starts a thread that accepts one connection at a time, reads a request head, sends the reply
 * and closes. The destructor stops that thread from outside through stop_ and client_fd_, which
 * are atomic because both threads use them.
 */
#include "support/hostile_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

namespace kesto::testing {

namespace {

std::string Plain(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// "name:N" gives N; nothing when the name is another one or N is no number.
std::optional<std::size_t> Sized(std::string_view name, std::string_view kind) {
  // The length test keeps the index in range and asks for at least one character after the colon,
  // so "trailer:" gives nothing.
  if (name.size() <= kind.size() + 1 || name.substr(0, kind.size()) != kind || name[kind.size()] != ':')
    return std::nullopt;
  std::size_t n = 0;
  auto digits = name.substr(kind.size() + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the rest of the name: "header:12x" is refused, as is a value too large
  // for size_t.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

bool SendAll(int fd, std::string_view bytes, std::atomic<std::uint64_t>& sent) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
    // closed into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<HostileReply> HostileReplyNamed(std::string_view name, std::string_view body) {
  if (name == "plain") return HostileReply{Plain(body), ""};
  if (auto n = Sized(name, "trailer")) {
    char size[32];
    // Chunk sizes are hexadecimal: a body of 26 bytes is announced as 1a. The later 0 chunk ends
    // the data and opens the trailer.
    auto end = std::to_chars(size, size + sizeof size, body.size(), 16).ptr;
    return HostileReply{std::string(kChunkedHead) + std::string(size, end) + "\r\n" + std::string(body) +
                            "\r\n0\r\nX-Pad: " + std::string(*n, 'a') + "\r\n\r\n",
                        ""};
  }
  if (name == "endless-chunks") {
    std::string start(kChunkedHead);
    // A body of {} becomes two chunks of size 1. The endless chunks of a space after it are
    // whitespace that JSON allows, so the body stays valid but never completes.
    for (char c : body) start += std::string("1\r\n") + c + "\r\n";
    return HostileReply{start, "1\r\n \r\n"};
  }
  if (name == "endless-chunk-size") return HostileReply{std::string(kChunkedHead), "1"};
  if (name == "continue") return HostileReply{"HTTP/1.1 100 Continue\r\n\r\n" + Plain(body), ""};
  if (name == "endless-continue") return HostileReply{"", "HTTP/1.1 100 Continue\r\n\r\n"};
  if (auto n = Sized(name, "header")) {
    std::string plain = Plain(body);
    // The field goes right after the status line's CRLF, ahead of the other headers.
    plain.insert(plain.find("\r\n") + 2, "X-Pad: " + std::string(*n, 'a') + "\r\n");
    return HostileReply{plain, ""};
  }
  if (name == "endless-headers") return HostileReply{"HTTP/1.1 200 OK\r\n", "X-Pad: aaaaaaaaaaaaaaaa\r\n"};
  if (auto n = Sized(name, "status")) {
    std::string plain = Plain(body);
    plain.replace(0, plain.find("\r\n"), "HTTP/1.1 200 " + std::string(*n, 'K'));
    return HostileReply{plain, ""};
  }
  return std::nullopt;
}

HostileCamera::HostileCamera(HostileReply reply, std::uint16_t port) : reply_(std::move(reply)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("hostile camera: cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // With port 0 the kernel chooses, so the real number is read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because Loop uses the listening socket at once.
  thread_ = std::thread([this] { Loop(); });
}

HostileCamera::~HostileCamera() {
  // Set before the shutdowns, so that the woken thread finds it true and leaves its loops.
  stop_ = true;
  // Wakes the accept and a blocked read or write of the connection being served.
  ::shutdown(listen_fd_, SHUT_RDWR);
  int fd = client_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  // The listening socket is closed only after the join, while no thread can still be accepting on
  // it.
  thread_.join();
  ::close(listen_fd_);
}

std::string HostileCamera::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HostileCamera::Loop() {
  while (!stop_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) return;
      continue;
    }
    // Publishing the descriptor before testing stop_ mirrors the destructor, which sets stop_
    // before reading client_fd_. Either the destructor sees this connection and shuts it down, or
    // this thread sees stop_ and skips serving it.
    client_fd_ = fd;
    if (!stop_) Serve(fd);
    client_fd_ = -1;
    ::close(fd);
  }
}

void HostileCamera::Serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A client that closes early or sends an oversized head gets no reply and is not counted in
    // requests_.
    if (n <= 0 || head.size() > 65536) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  ++requests_;
  if (!SendAll(fd, reply_.start, bytes_sent_)) return;
  if (!reply_.endless.empty()) {
    // Repeating the piece into a block of at least 64 KiB lets one send carry many copies: 65536
    // of them for "1".
    std::string block;
    while (block.size() < 64 * 1024) block += reply_.endless;
    while (!stop_ && SendAll(fd, block, bytes_sent_)) {
    }
    return;
  }
  ::shutdown(fd, SHUT_WR);
  // Closing with unread input can reset the connection and cost the client the end of the reply,
  // so the input is drained first.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }  // until the client has closed
}

}  // namespace kesto::testing
