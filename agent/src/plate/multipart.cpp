/*
 * Splits a multipart body that arrives in pieces of any size into part-begin, data, part-end and
 * end events. Feed appends to buf_, and Process runs the step for the current state until one
 * needs more bytes; the steps erase what they have used, so buf_ holds the undecided rest. The
 * path is preamble, first boundary line, then headers and body for each part until the closing
 * boundary. A failure is final, and later calls return the same status. Finish belongs after the
 * last Feed, where it tells a complete body from a truncated one.
 */
#include "plate/multipart.h"

#include "base/ascii.h"

namespace kesto::plate {

namespace {

// Longest white space run accepted after a boundary before its line end.
constexpr std::size_t kMaxBoundaryPadding = 1024;

}  // namespace

// Raises the first letter and each letter after a hyphen and lowers the others: "content-TYPE"
// becomes "Content-Type". A name with a character outside the token set is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name)
    if (!base::IsTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// The comparison is exact, so the name must be given in canonical form. The result points into
// `headers`, and an absent header looks the same as an empty one.
std::string_view FindHeader(const HeaderList& headers, std::string_view canonical_name) {
  for (const auto& [name, value] : headers)
    if (name == canonical_name) return value;
  return {};
}

MultipartReader::MultipartReader(std::string boundary, std::size_t max_header_bytes)
    : dash_boundary_("--" + boundary), max_header_bytes_(max_header_bytes) {}

// Empties buf_, so a step that holds views into it must return right after calling this.
MultipartReader::Status MultipartReader::Fail(Status status) {
  state_ = State::kFailed;
  failure_ = status;
  buf_.clear();
  return status;
}

MultipartReader::Status MultipartReader::Feed(std::string_view bytes, std::vector<MultipartEvent>* events) {
  if (state_ == State::kFailed) return failure_;
  if (state_ == State::kDone) return Status::kOk;
  buf_.append(bytes);
  return Process(events);
}

MultipartReader::Status MultipartReader::Finish(std::vector<MultipartEvent>* events) {
  if (state_ == State::kFailed) return failure_;
  if (state_ != State::kDone) return Fail(Status::kMalformed);
  (void)events;
  return Status::kOk;
}

MultipartReader::Status MultipartReader::Process(std::vector<MultipartEvent>* events) {
  // Each step either makes progress and returns true, or needs more bytes (false); failures set the
  // state to kFailed.
  for (;;) {
    bool progressed = false;
    switch (state_) {
      case State::kPreamble:
        progressed = ProcessPreamble();
        break;
      case State::kBoundaryLine:
        progressed = ProcessBoundaryLine(events);
        break;
      case State::kHeaders:
        progressed = ProcessHeaders(events);
        break;
      case State::kBody:
        progressed = ProcessBody(events);
        break;
      case State::kDone:
        // Whatever follows the closing boundary is dropped, here and by later Feed calls.
        buf_.clear();
        return Status::kOk;
      case State::kFailed:
        return failure_;
    }
    // A step also returns false after Fail, so the state has to tell a failure from a wait for
    // bytes.
    if (!progressed) return state_ == State::kFailed ? failure_ : Status::kOk;
  }
}

bool MultipartReader::ProcessPreamble() {
  // The first boundary starts a line: at the very start of the body or after a line feed.
  std::size_t pos = at_line_start_ ? 0 : buf_.find('\n');
  if (!at_line_start_ && pos != std::string::npos) ++pos;
  while (pos != std::string::npos && pos <= buf_.size()) {
    std::string_view rest = std::string_view(buf_).substr(pos);
    if (rest.size() < dash_boundary_.size()) {
      // With boundary "abc", a tail of "--a" may still grow into "--abc", so it is kept and the
      // next call starts at it. An empty tail after a line feed matches too, which records the
      // line start.
      if (std::string_view(dash_boundary_).starts_with(rest)) {
        buf_.erase(0, pos);
        at_line_start_ = true;
        return false;
      }
    } else if (rest.starts_with(dash_boundary_)) {
      buf_.erase(0, pos + dash_boundary_.size());
      state_ = State::kBoundaryLine;
      return true;
    }
    std::size_t nl = buf_.find('\n', pos);
    pos = nl == std::string::npos ? std::string::npos : nl + 1;
  }
  // What is left is part of a line that cannot become the boundary, so it is dropped and a long
  // preamble does not pile up.
  at_line_start_ = !buf_.empty() && buf_.back() == '\n';
  buf_.clear();
  return false;
}

// Decides what the bytes after a boundary mean: "--" closes the body, optional blanks and a line
// end lead to the next part. `used`, the number of bytes to remove, is set only for kClose and
// kNext, and `newline` only for kNext.
MultipartReader::Suffix MultipartReader::CheckSuffix(std::string_view after, std::size_t* used,
                                                     std::string* newline) const {
  if (after.empty()) return Suffix::kNeedMore;
  if (after[0] == '-') {
    if (after.size() < 2) return Suffix::kNeedMore;
    if (after[1] != '-') return Suffix::kInvalid;
    *used = 2;
    return Suffix::kClose;
  }
  std::size_t i = 0;
  while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
  // Comes before the request for more bytes, so an endless run of blanks ends as invalid instead
  // of being buffered.
  if (i > kMaxBoundaryPadding) return Suffix::kInvalid;
  if (i == after.size()) return Suffix::kNeedMore;
  if (after[i] == '\n') {
    *used = i + 1;
    *newline = "\n";
    return Suffix::kNext;
  }
  if (after[i] == '\r') {
    // A carriage return at the end of the buffer decides nothing until the byte after it arrives.
    if (i + 1 == after.size()) return Suffix::kNeedMore;
    if (after[i + 1] != '\n') return Suffix::kInvalid;
    *used = i + 2;
    *newline = "\r\n";
    return Suffix::kNext;
  }
  return Suffix::kInvalid;
}

bool MultipartReader::ProcessBoundaryLine(std::vector<MultipartEvent>* events) {
  std::size_t used = 0;
  std::string newline;
  switch (CheckSuffix(buf_, &used, &newline)) {
    case Suffix::kNeedMore:
      return false;
    case Suffix::kInvalid:
      // A preamble line that merely begins like the boundary.
      state_ = State::kPreamble;
      // The boundary's bytes are already erased, so buf_ starts in mid-line and the search must
      // resume after the next line feed.
      at_line_start_ = false;
      return true;
    case Suffix::kClose:
      events->push_back({MultipartEvent::Kind::kEnd, {}, {}});
      state_ = State::kDone;
      return true;
    case Suffix::kNext:
      if (first_boundary_) {
        first_boundary_ = false;
        // The first boundary line fixes the line end for the whole body: with CRLF and boundary
        // "abc" the delimiter is CRLF plus "--abc", 7 bytes. Since it includes the line end before
        // the boundary, that line end is not emitted as content.
        delimiter_ = newline + dash_boundary_;
      }
      buf_.erase(0, used);
      state_ = State::kHeaders;
      return true;
  }
  return false;
}

bool MultipartReader::ProcessHeaders(std::vector<MultipartEvent>* events) {
  // Find the empty line that ends the block.
  std::size_t start = 0;
  std::size_t end = std::string::npos;
  for (;;) {
    std::size_t nl = buf_.find('\n', start);
    if (nl == std::string::npos) break;
    std::size_t len = nl - start;
    if (len == 0 || (len == 1 && buf_[start] == '\r')) {
      end = nl + 1;
      break;
    }
    start = nl + 1;
  }
  if (end == std::string::npos) {
    // Keeps a block whose empty line never comes from growing buf_ without limit.
    if (buf_.size() > max_header_bytes_) {
      Fail(Status::kHeadersTooLarge);
    }
    return false;
  }
  // `end` also counts the closing empty line; when that is a CRLF, the two extra bytes leave
  // exactly max_header_bytes_ for the header lines.
  if (end > max_header_bytes_ + 2) {
    Fail(Status::kHeadersTooLarge);
    return false;
  }
  HeaderList headers;
  std::string_view block = std::string_view(buf_).substr(0, end);
  while (!block.empty()) {
    std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // A folded line continues the previous value.
      if (headers.empty()) {
        Fail(Status::kMalformed);
        return false;
      }
      while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
      // One blank replaces the line break and the indentation: "form-data;" followed by an
      // indented "name=x" becomes "form-data; name=x".
      headers.back().second += ' ';
      headers.back().second += line;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      Fail(Status::kMalformed);
      return false;
    }
    std::string_view name = line.substr(0, colon);
    // A blank is not a token character, so a space between name and colon also fails the body.
    for (char c : name) {
      if (!base::IsTokenChar(c)) {
        Fail(Status::kMalformed);
        return false;
      }
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Name and value are copied because their views point into buf_, which is erased below.
    headers.emplace_back(CanonicalHeaderKey(name), std::string(value));
  }
  buf_.erase(0, end);
  events->push_back({MultipartEvent::Kind::kPartBegin, std::move(headers), {}});
  state_ = State::kBody;
  return true;
}

bool MultipartReader::ProcessBody(std::vector<MultipartEvent>* events) {
  // Reports the first n bytes and removes them, so positions in buf_ shift by n. One part's
  // content may come as several kData events, which the receiver has to join.
  auto emit = [&](std::size_t n) {
    if (n == 0) return;
    events->push_back({MultipartEvent::Kind::kData, {}, buf_.substr(0, n)});
    buf_.erase(0, n);
  };
  std::size_t from = 0;
  for (;;) {
    std::size_t p = buf_.find(delimiter_, from);
    if (p == std::string::npos) {
      // Keep what may be the start of a delimiter.
      const std::size_t keep = std::min(buf_.size(), delimiter_.size() - 1);
      // With a 7-byte delimiter the last 6 bytes stay: 100 buffered bytes give 94 of data, and a
      // delimiter cut between two calls is still found.
      emit(buf_.size() - keep);
      return false;
    }
    std::size_t used = 0;
    std::string newline;
    Suffix suffix = CheckSuffix(std::string_view(buf_).substr(p + delimiter_.size()), &used, &newline);
    if (suffix == Suffix::kInvalid) {
      // Moving on by a single byte, not by the delimiter's length, skips no later match.
      from = p + 1;  // the delimiter's bytes are content
      continue;
    }
    emit(p);
    // The content before the delimiter is already out, so buf_ now begins with the delimiter and
    // the next call finds it at 0.
    if (suffix == Suffix::kNeedMore) return false;
    // emit(p) has moved the delimiter to the front, so this removes it together with its suffix.
    buf_.erase(0, delimiter_.size() + used);
    events->push_back({MultipartEvent::Kind::kPartEnd, {}, {}});
    if (suffix == Suffix::kClose) {
      events->push_back({MultipartEvent::Kind::kEnd, {}, {}});
      state_ = State::kDone;
    } else {
      // The boundary line is fully consumed here, so the next part goes straight to its headers
      // without passing through kBoundaryLine.
      state_ = State::kHeaders;
    }
    return true;
  }
}

}  // namespace kesto::plate
