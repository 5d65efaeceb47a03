/*
 * Turns a streamed multipart body into one payload. ReadMultipart reads a chunk, feeds it to the
 * reader and hands the resulting events to MultipartPayload, which classifies a part at its begin
 * event, gathers its content and parses it at its end event. The kind, headers and content of the
 * current part are shared between these steps, so events must be taken in the order the reader
 * gives them. Finish moves the payload out and is called once, after the last event.
 */
#include "plate/push_multipart.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/ascii.h"
#include "base/json_read.h"
#include "plate/form.h"
#include "plate/text.h"
#include "plate/xml.h"

namespace kesto::plate {

namespace net = boost::asio;
using base::http::BodyStatus;
using base::http::Request;

PushResult<void> MultipartPayload::Take(MultipartEvent& event) {
  switch (event.kind) {
    case MultipartEvent::Kind::kPartBegin:
      return BeginPart(std::move(event.headers));
    case MultipartEvent::Kind::kData:
      return TakeData(event.data);
    case MultipartEvent::Kind::kPartEnd:
      EndPart();
      return {};
    case MultipartEvent::Kind::kEnd:
      return {};
  }
  return {};
}

PushResult<void> MultipartPayload::BeginPart(HeaderList headers) {
  if (++parts_ > kMaxParts) return Refusal::kTooLarge;
  // The 4 stands for the colon, the space and the line end: "Content-Type: text/plain" costs 12 +
  // 10 + 4 = 26 bytes. Headers of pictures and XML parts are charged as well.
  for (const auto& [name, value] : headers)
    allowance_ -= static_cast<std::int64_t>(name.size() + value.size() + 4);
  if (allowance_ < 0) return Refusal::kTooLarge;
  headers_ = std::move(headers);
  content_.clear();
  skipped_ = 0;
  const std::string media = ParseMediaType(FindHeader(headers_, "Content-Type")).type;
  const MediaType disposition = ParseMediaType(FindHeader(headers_, "Content-Disposition"));
  auto param = [&](const char* key) {
    auto it = disposition.params.find(key);
    return it == disposition.params.end() ? std::string() : it->second;
  };
  const std::string filename = param("filename");
  field_name_ = disposition.type == "form-data" ? param("name") : std::string();
  // The order of the tests matters. A file named *.xml is XML even when sent as
  // application/octet-stream or with a JSON type, and text/xml must be caught before the text/
  // test below. A part becomes a text field only with a form-data name, no file name and a text or
  // absent media type.
  if (media.find("xml") != std::string::npos || base::AsciiLower(filename).ends_with(".xml")) {
    kind_ = PartKind::kXml;
  } else if (media.find("json") != std::string::npos) {
    kind_ = PartKind::kJson;
  } else if (filename.empty() && !field_name_.empty() && (media.empty() || media.starts_with("text/"))) {
    kind_ = PartKind::kText;
  } else {
    kind_ = PartKind::kOther;
  }
  return {};
}

PushResult<void> MultipartPayload::TakeData(const std::string& data) {
  if (kind_ == PartKind::kOther) {
    skipped_ += data.size();
    return {};
  }
  // The limits are checked after each piece, so content_ outgrows its limit by at most one piece
  // before the part is refused.
  content_ += data;
  if (kind_ == PartKind::kXml && content_.size() > kXmlPartLimit) return Refusal::kTooLarge;
  // The allowance is only compared here and charged in EndPart. With 1000 bytes left, a JSON part
  // of 1000 bytes passes and leaves 0, and the next part is refused as soon as it has a header.
  if (kind_ != PartKind::kXml && static_cast<std::int64_t>(content_.size()) > allowance_)
    return Refusal::kTooLarge;
  return {};
}

void MultipartPayload::EndPart() {
  switch (kind_) {
    case PartKind::kXml:
      // Recorded before parsing, so the sample also shows a part that does not parse.
      if (sample_) sample_->Part(headers_, content_);
      if (!payload_.xml) {
        if (auto tree = ParseXml(content_)) payload_.xml = std::move(*tree);
      }
      break;
    case PartKind::kJson:
      if (sample_) sample_->Part(headers_, content_);
      // Charged whether or not the part parses or is used, so repeated JSON parts still run the
      // allowance down.
      allowance_ -= static_cast<std::int64_t>(content_.size());
      if (!payload_.json) {
        auto value = base::ParseJson(content_);
        // A JSON array or scalar leaves the slot empty, and a later part can still fill it.
        if (value && value->is_object()) payload_.json = std::move(value->as_object());
      }
      break;
    case PartKind::kText:
      if (sample_) sample_->Part(headers_, content_);
      allowance_ -= static_cast<std::int64_t>(content_.size());
      form_.emplace(field_name_, std::string(TrimSpace(content_)));
      have_form_ = true;
      break;
    case PartKind::kOther:
      if (sample_) sample_->Image(headers_, skipped_);
      break;
  }
  content_.clear();
}

PushResult<Payload> MultipartPayload::Finish() {
  if (have_form_) payload_.form = std::move(form_);
  // A body of pictures only, or one whose XML and JSON parts all failed to parse, ends here.
  if (!payload_.json && !payload_.xml && !payload_.form) return Refusal::kBadRequest;
  return std::move(payload_);
}

net::awaitable<PushResult<Payload>> ReadMultipart(Request& req, std::string boundary, Sample* sample) {
  if (boundary.empty()) co_return Refusal::kBadRequest;
  if (sample) sample->SetBoundary(boundary);

  MultipartReader reader(boundary, kMultipartTextAllowance);
  MultipartPayload payload(sample);
  auto refusal = [](MultipartReader::Status s) {
    return s == MultipartReader::Status::kHeadersTooLarge ? Refusal::kTooLarge : Refusal::kBadRequest;
  };

  std::vector<char> buf(kReadChunk);
  std::vector<MultipartEvent> events;
  std::size_t total = 0;
  while (!reader.done()) {
    if (req.body_done()) {
      events.clear();
      // The body ended before the closing boundary, which the reader reports as malformed.
      if (auto s = reader.Finish(&events); s != MultipartReader::Status::kOk) co_return refusal(s);
      break;
    }
    BodyStatus st;
    // One byte more than the limit may be read, so that an overrun shows: with total at the limit,
    // want is 1, and that byte leads to the refusal below. As total never exceeds the limit here,
    // the subtraction cannot wrap.
    const std::size_t want = std::min(buf.size(), kTollgateBodyLimit + 1 - total);
    const std::size_t n = co_await req.ReadSome(std::span<char>(buf.data(), want), &st);
    total += n;
    if (total > kTollgateBodyLimit) co_return Refusal::kTooLarge;
    events.clear();
    auto s = reader.Feed(std::string_view(buf.data(), n), &events);
    // Events completed before a malformed spot are taken first, so a size refusal from them wins
    // over the reader's own failure.
    for (auto& e : events) {
      if (auto taken = payload.Take(e); !taken) co_return taken.error();
    }
    if (s != MultipartReader::Status::kOk) co_return refusal(s);
    if (st != BodyStatus::kOk) co_return Refusal::kBadRequest;
  }
  // Whatever follows the closing boundary is read through, within the body limit, so that the
  // connection can be kept.
  while (!req.body_done() && total <= kTollgateBodyLimit) {
    BodyStatus st;
    // Going past the limit or failing to read only stops this loop; the payload is already
    // complete and is still returned.
    const std::size_t want = std::min(buf.size(), kTollgateBodyLimit + 1 - total);
    total += co_await req.ReadSome(std::span<char>(buf.data(), want), &st);
    if (st != BodyStatus::kOk) break;
  }
  co_return payload.Finish();
}

}  // namespace kesto::plate
