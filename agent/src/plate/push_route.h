// The routes a camera may call on the push receiver, read from the request target. Pure functions;
// safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesto::plate {

enum class RouteKind { kPlate, kTollgate, kKeepAlive };
struct Route {
  RouteKind kind;
  std::string path_token;  // from "/t/<token>/..." or "/plate/<token>"
};
// Matches a decoded path (query excluded); none when no route takes it.
std::optional<Route> ParseRoute(std::string_view path);

// The path of an absolute-form target ("http://host/plate") or the target's own path.
std::string_view TargetPath(std::string_view path);

}  // namespace kesto::plate
