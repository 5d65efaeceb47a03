/*
 * Turns a request target into a route by plain string matching: TargetPath strips scheme and host,
 * then ParseRoute, given the unescaped result, matches it and takes out a sender's token.
 */
#include "plate/push_route.h"

#include <boost/beast/core/string.hpp>

namespace kesto::plate {

std::optional<Route> ParseRoute(std::string_view path) {
  Route route{RouteKind::kPlate, {}};
  bool prefixed = false;
  if (path.starts_with("/t/")) {
    auto slash = path.find('/', 3);
    // An absent second slash or an empty token fails: "/t/abc/plate" gives token "abc" and leaves
    // "/plate", while "/t/abc" and "/t//plate" match nothing.
    if (slash == std::string_view::npos || slash == 3) return std::nullopt;
    route.path_token = std::string(path.substr(3, slash - 3));
    path = path.substr(slash);
    prefixed = true;
  }
  if (path == "/plate") return route;
  if (path.starts_with("/plate/")) {
    std::string_view rest = path.substr(7);
    // One token per path: after a "/t/" prefix, a second one here is refused.
    if (prefixed || rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    route.path_token = std::string(rest);
    return route;
  }
  if (boost::beast::iequals(path, "/NotificationInfo/TollgateInfo")) {
    route.kind = RouteKind::kTollgate;
    return route;
  }
  if (boost::beast::iequals(path, "/NotificationInfo/KeepAlive")) {
    route.kind = RouteKind::kKeepAlive;
    return route;
  }
  return std::nullopt;
}

std::string_view TargetPath(std::string_view path) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.size() > scheme.size() && boost::beast::iequals(path.substr(0, scheme.size()), scheme)) {
      auto slash = path.find('/', scheme.size());
      return slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
  }
  return path;
}

}  // namespace kesto::plate
