#include "api/body.h"

#include <boost/json/stream_parser.hpp>

#include "base/json_read.h"

namespace kesto::api {

base::Result<boost::json::value> ParseBody(std::string_view body) {
  boost::json::parse_options opt;
  opt.max_depth = base::kMaxJsonDepth;
  opt.allow_invalid_utf8 = true;
  boost::json::stream_parser p(boost::json::storage_ptr(), opt);
  boost::system::error_code ec;
  const std::size_t used = p.write_some(body.data(), body.size(), ec);
  if (!ec && !p.done()) p.finish(ec);
  // The shared reader words every failure of the first value, empty input included.
  if (ec) {
    auto same = base::ParseJson(body);
    if (!same) return same.error();
    return base::MakeError("json: " + ec.message());
  }

  const std::string_view rest = body.substr(used);
  if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) return p.release();
  // A second value is reported as such; anything else gets the reader's syntax error for it.
  auto second = base::ParseJson(rest);
  if (second) return base::MakeError("unexpected data after the JSON object");
  return second.error();
}

}  // namespace kesto::api
