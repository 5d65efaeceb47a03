// Multipart payloads as cameras send them: the body is streamed through the multipart reader and
// each part is taken for what its media type and file name say. An XML part (or a file named *.xml)
// and a JSON part give the payload's XML and JSON, the first of each that parses; a form field
// without a file name gives a text field; pictures and other parts are counted and passed over. Part
// headers, JSON parts and text fields share one allowance, an XML part has a limit of its own, and
// the number of parts is bounded.
// Thread: one payload belongs to one request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "base/http_server.h"
#include "plate/multipart.h"
#include "plate/push_payload.h"
#include "plate/sample.h"

namespace kesto::plate {

// The payload taken from a multipart body, event by event of the multipart reader.
class MultipartPayload {
 public:
  // Records each part into `sample` when there is one.
  explicit MultipartPayload(Sample* sample) : sample_(sample) {}

  // Takes one event; a refusal ends reading (too many parts, headers or text beyond the allowance,
  // an XML part beyond its limit).
  PushResult<void> Take(MultipartEvent& event);

  // The payload once the body has ended; refused when no part gave XML, JSON or a text field.
  PushResult<Payload> Finish();

 private:
  // What a part is taken for.
  enum class PartKind { kXml, kJson, kText, kOther };

  PushResult<void> BeginPart(HeaderList headers);
  PushResult<void> TakeData(const std::string& data);
  void EndPart();

  Sample* const sample_;
  Payload payload_;
  std::int64_t allowance_ = static_cast<std::int64_t>(kMultipartTextAllowance);
  int parts_ = 0;
  PartKind kind_ = PartKind::kOther;
  HeaderList headers_;
  std::string content_;
  std::uint64_t skipped_ = 0;
  std::string field_name_;
  Form form_;
  bool have_form_ = false;
};

// Reads a multipart body with `boundary` (refused when empty) through the multipart reader, within
// kTollgateBodyLimit; whatever follows the closing boundary is read through, so that the connection
// can be kept.
boost::asio::awaitable<PushResult<Payload>> ReadMultipart(base::http::Request& req, std::string boundary,
                                                          Sample* sample);

}  // namespace kesto::plate
