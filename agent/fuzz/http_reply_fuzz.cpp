// The HTTP client's reply reader, fed a camera's or server's reply with small limits that the input
// picks, as one piece and cut into pieces. Checks: both give the same outcome (state, status, headers,
// body, cut) unless one of them failed; the body stays within its limit and the head within its; a
// reply that failed or ended takes no more.
// Input layout: the reply, then the piece size (1 byte, 1..64), the discard limit and the body limit
// (2 bytes each, little-endian) and the head limit less one (3 bytes, little-endian, 1..70000); when
// the reply's last byte is odd the connection ends after it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/http_reply.h"

namespace {

using kesto::base::http::ReplyLimits;
using kesto::base::http::ReplyReader;

struct Outcome {
  ReplyReader::State state;
  std::string failure;
  unsigned status = 0;
  std::string headers;
  std::string body;
  bool truncated = false;

  bool operator==(const Outcome&) const = default;
};

Outcome Read(const ReplyLimits& limits, std::string_view reply, std::size_t piece, bool eof) {
  ReplyReader reader(limits);
  if (piece == 0) piece = reply.size() + 1;
  for (std::size_t at = 0; at < reply.size(); at += piece) {
    const auto before = reader.state();
    const auto after = reader.Put(reply.substr(at, piece));
    if (before != ReplyReader::State::kReading && after != before) std::abort();
  }
  if (eof) reader.PutEof();
  const auto& r = reader.response();
  if (r.body.size() > limits.body_limit) std::abort();
  Outcome out{reader.state(), reader.failure(), r.status, {}, r.body, r.truncated};
  for (const auto& field : r.headers) {
    out.headers += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
  }
  if (out.headers.size() > limits.head_limit) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ReplyLimits limits;
  limits.head_limit = in.ConsumeIntegralInRange<std::size_t>(1, 70000);
  limits.body_limit = in.ConsumeIntegral<std::uint16_t>();
  limits.discard_limit = in.ConsumeIntegral<std::uint16_t>();
  const auto piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string reply = in.ConsumeRemainingBytesAsString();
  const bool eof = !reply.empty() && (static_cast<unsigned char>(reply.back()) & 1) != 0;

  const Outcome whole = Read(limits, reply, 0, eof);
  const Outcome cut = Read(limits, reply, piece, eof);
  // The HTTP library finds a fault in a head as soon as it sees the faulty line when the head comes
  // in one piece, but only once the head's end has come when it comes in pieces: so a failure may
  // meet a reply still being read, and two failures may name different faults. Anything else,
  // and every reply that ended, is the same however it came.
  using State = ReplyReader::State;
  const bool failed_early = (whole.state == State::kFailed && cut.state == State::kReading) ||
                            (cut.state == State::kFailed && whole.state == State::kReading);
  if (failed_early || (whole.state == State::kFailed && cut.state == State::kFailed)) return 0;
  if (!(whole == cut)) std::abort();
  return 0;
}
