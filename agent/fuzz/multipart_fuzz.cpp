// A multipart body through the streaming multipart reader with the push receiver's header allowance,
// as one piece and cut into pieces of a size the input picks. Checks: both give the same result, and
// the same parts when the body reads.
// Input layout: the boundary, ended by a backslash and one more byte; the body; its last byte the piece
// size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plate/multipart.h"
#include "plate/push_payload.h"

namespace {

using kesto::plate::MultipartEvent;
using kesto::plate::MultipartReader;

// Feeds the body in pieces of `piece` bytes (all at once for 0); the events with data pieces joined.
MultipartReader::Status Read(const std::string& boundary, std::string_view body, std::size_t piece,
                             std::vector<MultipartEvent>* out) {
  MultipartReader reader(boundary, kesto::plate::kMultipartTextAllowance);
  std::vector<MultipartEvent> events;
  MultipartReader::Status status = MultipartReader::Status::kOk;
  if (piece == 0) piece = body.size() + 1;
  for (std::size_t at = 0; at < body.size() && status == MultipartReader::Status::kOk; at += piece) {
    status = reader.Feed(body.substr(at, piece), &events);
  }
  if (status == MultipartReader::Status::kOk) status = reader.Finish(&events);
  for (auto& e : events) {
    if (e.kind == MultipartEvent::Kind::kData) {
      if (e.data.empty()) continue;
      if (!out->empty() && out->back().kind == MultipartEvent::Kind::kData) {
        out->back().data += e.data;
        continue;
      }
    }
    out->push_back(std::move(e));
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string boundary = in.ConsumeRandomLengthString(80);
  const auto piece = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::string body = in.ConsumeRemainingBytesAsString();

  std::vector<MultipartEvent> whole, cut;
  const auto whole_status = Read(boundary, body, 0, &whole);
  const auto cut_status = Read(boundary, body, piece, &cut);
  if (whole_status != cut_status) std::abort();
  if (whole_status == MultipartReader::Status::kOk && whole != cut) std::abort();
  return 0;
}
