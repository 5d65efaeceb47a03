// A polled camera that answers like a hostile one, for tests and benches: every request gets the same
// reply, a fixed start and, when it has one, a piece repeated after it until the client closes.
// Thread: serves one connection at a time on a thread of its own; the counters may be read from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kesto::testing {

struct HostileReply {
  std::string start;    // sent first
  std::string endless;  // when not empty, sent again and again after it
};

// The replies by name, each carrying `body` (a JSON object) where it carries one at all:
//   plain               the body with a length, as a good camera answers
//   trailer:N           the body chunked, then a trailer field of N bytes
//   endless-chunks      the body in 1-byte chunks, then 1-byte chunks of a space without end
//   endless-chunk-size  a chunk size line that never ends
//   continue            "100 Continue" before the plain reply
//   endless-continue    "100 Continue" without end
//   header:N            a header field of N bytes before the plain reply's own
//   endless-headers     header lines without end
//   status:N            a status line whose reason is N bytes long
// Nothing for an unknown name.
std::optional<HostileReply> HostileReplyNamed(std::string_view name, std::string_view body);

class HostileCamera {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free one).
  explicit HostileCamera(HostileReply reply, std::uint16_t port = 0);
  ~HostileCamera();
  HostileCamera(const HostileCamera&) = delete;
  HostileCamera& operator=(const HostileCamera&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url(std::string_view path = "/plate") const;
  // Requests whose head arrived.
  int requests() const { return requests_; }
  // Bytes of replies written.
  std::uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  void Loop();
  void Serve(int fd);

  HostileReply reply_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_fd_{-1};
  std::atomic<int> requests_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::thread thread_;
};

}  // namespace kesto::testing
