/*
 * Brings a request body, or the query of a GET, into one of the payload forms. ReadPayload settles
 * the kind from the media type, leaves multipart to ReadMultipart, and otherwise reads the whole
 * body before sniffing and parsing it. ReadKeepAlive only drains a body, and RefusalReply turns
 * the refusal from any of these steps into the answer.
 */
#include "plate/push_payload.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "plate/push_multipart.h"

namespace kesto::plate {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using base::http::BodyStatus;
using base::http::Request;
using base::http::Response;

Response RefusalReply(Refusal refusal) {
  switch (refusal) {
    case Refusal::kTooLarge: {
      Response r = Response::PlainText(bhttp::status::payload_too_large, "Request Entity Too Large");
      // Reading stopped early, so the rest of the body may still be on the connection, where it
      // would be taken for the start of the next request.
      r.close = true;
      return r;
    }
    case Refusal::kUnsupportedMediaType:
      return Response::PlainText(bhttp::status::unsupported_media_type, "Unsupported Media Type");
    case Refusal::kBadRequest:
      break;
  }
  return Response::PlainText(bhttp::status::bad_request, "Bad Request");
}

// Boost.System finds this function by argument-dependent lookup, so it must stay in the namespace
// of Refusal.
void throw_exception_from_error(Refusal refusal, const boost::source_location&) {
  throw std::logic_error("value() of a refused push step: " + std::to_string(StatusCode(refusal)));
}

net::awaitable<PushResult<void>> ReadKeepAlive(Request& req) {
  std::vector<char> buf(kReadChunk);
  std::size_t total = 0;
  while (!req.body_done()) {
    BodyStatus st;
    // Allows one byte beyond the limit: a body of exactly 1048576 bytes passes, and one more byte
    // makes total exceed the limit. Each piece overwrites the last, since the content is not kept.
    const std::size_t want = std::min(buf.size(), kPlateBodyLimit + 1 - total);
    total += co_await req.ReadSome(std::span<char>(buf.data(), want), &st);
    if (total > kPlateBodyLimit) co_return Refusal::kTooLarge;
    if (st != BodyStatus::kOk) co_return Refusal::kBadRequest;
  }
  co_return PushResult<void>{};
}

net::awaitable<PushResult<Payload>> ReadPayload(Request& req, const Route& route, Sample* sample) {
  Payload payload;
  if (req.method_text() == "GET") {
    FieldList fields;
    // The query may carry the gate's shared token, which is no payload field and is kept out of
    // the form.
    for (auto& field : ParseQueryLenient(req.query()))
      if (field.first != "token") fields.push_back(std::move(field));
    payload.form = Flatten(fields);
    co_return payload;
  }

  MediaType media;
  if (req.HasHeader("Content-Type")) media = ParseMediaType(req.Header("Content-Type"));
  enum class Kind { kJson, kXml, kForm, kSniff } kind = Kind::kSniff;
  if (media.type.size() >= 10 && media.type.starts_with("multipart/")) {
    // A named value: temporaries inside a co_await expression are not safe with every compiler.
    std::string boundary;
    // Without a boundary parameter the string stays empty, and ReadMultipart refuses it as a bad
    // request.
    if (auto it = media.params.find("boundary"); it != media.params.end()) boundary = it->second;
    PushResult<Payload> read = co_await ReadMultipart(req, std::move(boundary), sample);
    // Found anywhere in the type, so suffixed types such as application/problem+json count as
    // well; the same holds for XML below.
    co_return read;
  } else if (media.type.find("json") != std::string::npos) {
    kind = Kind::kJson;
  } else if (media.type.find("xml") != std::string::npos) {
    kind = Kind::kXml;
  } else if (media.type == "application/x-www-form-urlencoded") {
    kind = Kind::kForm;
  } else if (media.type.empty() || media.type == "text/plain") {
    kind = Kind::kSniff;
  } else {
    co_return Refusal::kUnsupportedMediaType;
  }

  std::string body;
  const std::size_t limit = route.kind == RouteKind::kTollgate ? kTollgateBodyLimit : kPlateBodyLimit;
  const BodyStatus read = co_await req.ReadBody(limit, &body);
  // Added before the read's result is looked at, so a request refused for its size or a failed
  // read still leaves its trace in the sample.
  if (sample) sample->Add(body);
  if (read == BodyStatus::kTooLarge) co_return Refusal::kTooLarge;
  if (read != BodyStatus::kOk) co_return Refusal::kBadRequest;

  if (kind == Kind::kSniff) {
    // Only this view is advanced past white space and UTF-8 byte order marks, in whatever order
    // they come; the parsers below get the body whole.
    std::string_view rest = body;
    for (;;) {
      if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
        rest.remove_prefix(1);
      } else if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
      } else {
        break;
      }
    }
    if (rest.starts_with("<")) {
      // An untyped body that is not XML is tried as JSON, so "plate=1" fails there with 400. The
      // same body sent as text/plain, or an empty one, matches neither sign and gets 415.
      kind = Kind::kXml;
    } else if (media.type.empty() || rest.starts_with("{")) {
      kind = Kind::kJson;
    } else {
      co_return Refusal::kUnsupportedMediaType;
    }
  }

  switch (kind) {
    case Kind::kXml: {
      auto tree = ParseXml(body);
      if (!tree) co_return Refusal::kBadRequest;
      payload.xml = std::move(*tree);
      co_return payload;
    }
    case Kind::kJson: {
      auto value = base::ParseJson(body);
      // Extraction works on named members, so valid JSON such as [1] is refused too.
      if (!value || !value->is_object()) co_return Refusal::kBadRequest;
      payload.json = std::move(value->as_object());
      co_return payload;
    }
    case Kind::kForm: {
      // Unlike the query of a GET, a form body that does not parse refuses the request.
      auto fields = ParseFormStrict(body);
      if (!fields) co_return Refusal::kBadRequest;
      payload.form = Flatten(*fields);
      co_return payload;
    }
    // Sniffing has already replaced this kind or returned; the case keeps the switch complete.
    case Kind::kSniff:
      break;
  }
  co_return Refusal::kBadRequest;
}

}  // namespace kesto::plate
