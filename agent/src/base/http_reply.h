// Reads one HTTP/1.1 reply from the bytes of its connection as they arrive, with no I/O of its own:
// the client's exchange reads the socket and hands the bytes on. Everything it reads is bounded: the
// status line and headers (interim 1xx answers included) by the head limit, a chunk's size line and a
// chunked body's trailer by the same limit, and all bytes after the head, chunk framing included, by
// the body and discard limits together: a reply that has not ended within them is cut, not refused,
// and its body is what it carried within them (at most the body limit). The outcome depends on the
// bytes alone, not on how they were cut into pieces.
// Interim answers (100 Continue and the other 1xx but 101) are skipped, as HTTP clients do.
// Thread: owned by one exchange.
#pragma once

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::base::http {

// The field store of the HTTP library holds no field longer than this, so no head may be longer.
inline constexpr std::size_t kMaxHeadLimit = 64 * 1024;

struct ReplyLimits {
  std::size_t head_limit = kMaxHeadLimit;  // status line and headers; a chunk size line; the trailer
  std::size_t body_limit = 1 << 20;        // bytes of the body kept in the response
  std::size_t discard_limit = 1 << 20;     // bytes read and thrown away after those
};

struct ClientResponse {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;        // at most body_limit bytes
  bool truncated = false;  // the body went on past body_limit, or the reply was cut
};

class ReplyReader {
 public:
  enum class State { kReading, kDone, kFailed };

  // A head limit over kMaxHeadLimit counts as kMaxHeadLimit.
  explicit ReplyReader(const ReplyLimits& limits);

  // Takes the next bytes of the connection; the state after them. Bytes after the end of the reply (or
  // after it was cut, or failed) are ignored.
  State Put(std::string_view bytes);
  // The connection ended: a reply without length or chunks ends here, any other one is incomplete.
  State PutEof();

  State state() const { return state_; }
  // Why the reply failed, as the HTTP library words it ("header limit exceeded", "bad chunk",
  // "partial message", ...); empty otherwise.
  const std::string& failure() const { return failure_; }
  // Bytes of the connection read so far, all of them.
  std::size_t bytes_read() const { return bytes_read_; }
  // The reply; status and headers are known once the head was read, the body grows as it arrives.
  const ClientResponse& response() const { return response_; }
  ClientResponse TakeResponse() { return std::move(response_); }

 private:
  using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

  void NewParser();
  void Process();
  // Parser::put, which may also throw (the field store refuses what it cannot hold).
  std::size_t PutToParser(std::string_view window, boost::beast::error_code& ec);
  void Keep(std::size_t n);
  void Fail(std::string why);
  void Finish(bool cut);

  ReplyLimits limits_;
  State state_ = State::kReading;
  std::string failure_;
  std::optional<Parser> parser_;
  bool in_body_ = false;
  std::size_t head_used_ = 0;   // head bytes taken so far: interim answers, then the final head
  std::size_t read_limit_ = 0;  // body_limit + discard_limit
  std::size_t after_head_ = 0;  // bytes taken by the parser after the final head
  std::size_t bytes_read_ = 0;
  std::string pending_;  // bytes the parser has not taken yet: a part of a line, head or trailer
  std::vector<char> scratch_;
  ClientResponse response_;
};

}  // namespace kesto::base::http
