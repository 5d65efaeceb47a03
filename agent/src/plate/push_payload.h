// The payload of a push request. The media type decides how the body is read: JSON, XML, a URL-encoded
// form, multipart (push_multipart.h), or sniffed from its first characters when the camera names no
// type or text/plain; a GET carries its fields in the query. A refusal says why no payload came out.
// Thread: each request reads its own payload, on its connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/assert/source_location.hpp>
#include <boost/json/object.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <optional>

#include "base/http_server.h"
#include "plate/form.h"
#include "plate/push_route.h"
#include "plate/sample.h"
#include "plate/xml.h"

namespace kesto::plate {

// Size limits of the payload.
inline constexpr std::size_t kPlateBodyLimit = 1 << 20;          // plate route and keep-alive
inline constexpr std::size_t kTollgateBodyLimit = 8 << 20;       // tollgate route and every multipart body
inline constexpr std::size_t kMultipartTextAllowance = 1 << 20;  // part headers, JSON parts, text fields
inline constexpr std::size_t kXmlPartLimit = 256 << 10;
inline constexpr int kMaxParts = 64;
// What one read takes of a body that is streamed (keep-alive and multipart).
inline constexpr std::size_t kReadChunk = 64 * 1024;

// Why a request let in through the gate is answered without a sighting; the value is the HTTP status.
enum class Refusal {
  kBadRequest = 400,            // malformed, unreadable, or nothing that holds a plate
  kTooLarge = 413,              // beyond a size limit or the part count
  kUnsupportedMediaType = 415,  // a media type the receiver does not read
};

// The HTTP status of a refusal (400, 413, 415), as the request's sample records it.
inline int StatusCode(Refusal refusal) { return static_cast<int>(refusal); }

// The plain-text answer to a refusal; after a 413 the connection is closed.
base::http::Response RefusalReply(Refusal refusal);

// A step of handling a push request: its value, or the refusal that ends the request.
template <class T>
using PushResult = boost::system::result<T, Refusal>;

// Called by PushResult::value() on a refusal: taking the value of a refusal is a bug.
[[noreturn]] void throw_exception_from_error(Refusal refusal, const boost::source_location& location);

// What the payload held, in each of the forms extraction reads; a multipart body may give several.
struct Payload {
  std::optional<boost::json::object> json;
  std::optional<XmlNode> xml;
  std::optional<Form> form;
};

// Reads the payload of a plate or tollgate request (the body limit is the route's), recording the body
// into `sample` when there is one.
boost::asio::awaitable<PushResult<Payload>> ReadPayload(base::http::Request& req, const Route& route,
                                                        Sample* sample);

// Reads a keep-alive's body through, within kPlateBodyLimit; it carries nothing the receiver uses.
boost::asio::awaitable<PushResult<void>> ReadKeepAlive(base::http::Request& req);

}  // namespace kesto::plate
