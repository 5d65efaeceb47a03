// A streaming reader of multipart bodies: fed the body in pieces of any size, it reports each part's
// headers, its content in pieces and its end, holding no more than one piece and one delimiter in
// memory, so large pictures pass through without being kept. Lines may end in CRLF or LF, as the
// first boundary line shows. Thread: one reader belongs to one request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesto::plate {

// Header lines of a part in the order received, names in canonical form ("Content-Type").
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A header name with each word capitalised and the rest in lower case; a name holding characters
// that no header name may hold is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The first value of a header in a part's list, or empty.
std::string_view FindHeader(const HeaderList& headers, std::string_view canonical_name);

struct MultipartEvent {
  enum class Kind { kPartBegin, kData, kPartEnd, kEnd };
  Kind kind;
  HeaderList headers;  // kPartBegin
  std::string data;    // kData

  bool operator==(const MultipartEvent&) const = default;
};

class MultipartReader {
 public:
  enum class Status { kOk, kMalformed, kHeadersTooLarge };

  // `max_header_bytes` bounds one part's header block.
  MultipartReader(std::string boundary, std::size_t max_header_bytes);

  // Consumes the next piece of the body and appends the events it completes. After a failure every
  // call returns that failure; after the closing boundary further bytes are ignored.
  Status Feed(std::string_view bytes, std::vector<MultipartEvent>* events);
  // The end of the body: kMalformed unless the closing boundary was read.
  Status Finish(std::vector<MultipartEvent>* events);
  bool done() const { return state_ == State::kDone; }

 private:
  enum class State { kPreamble, kBoundaryLine, kHeaders, kBody, kDone, kFailed };
  enum class Suffix { kClose, kNext, kNeedMore, kInvalid };

  // Looks at what follows a delimiter; sets *used to the bytes it takes.
  Suffix CheckSuffix(std::string_view after, std::size_t* used, std::string* newline) const;
  Status Process(std::vector<MultipartEvent>* events);
  bool ProcessPreamble();
  bool ProcessBoundaryLine(std::vector<MultipartEvent>* events);
  bool ProcessHeaders(std::vector<MultipartEvent>* events);
  bool ProcessBody(std::vector<MultipartEvent>* events);
  Status Fail(Status status);

  std::string dash_boundary_;  // "--" + boundary
  std::string delimiter_;      // newline + "--" + boundary, once the newline is known
  std::size_t max_header_bytes_;
  State state_ = State::kPreamble;
  Status failure_ = Status::kOk;
  bool at_line_start_ = true;
  bool first_boundary_ = true;
  std::string buf_;
};

}  // namespace kesto::plate
