/*
 * Decides whether a window's page may run an operation. PermissionGate::Check goes from the page's
 * origin to the window's grant and then to the scope of that grant, and the first failed step
 * gives the refusal text. URL scopes go through UrlMatches, which cuts pattern and URL into
 * scheme, host, port and path and compares each pair with Glob, so a wildcard cannot reach from
 * one component into the next.
 */
#include "framework/permissions.h"

#include <glib.h>

#include <algorithm>
#include <string>

namespace velmora::framework {

namespace {

using velmora::MakeError;

// Glob match where '*' matches any run (possibly empty); everything else matches itself.
bool Glob(std::string_view pattern, std::string_view text) {
  // `star` is the last '*' seen and `mark` the place in the text where its run currently ends. For
  // `a*c` on "abcc" the star first takes nothing, then "b", then "bc", and the final "c" matches.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and matching resumes behind it.
      // `mark` only moves forward, so the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct UrlParts {
  std::string scheme, host, port, path;
};

// Percent escapes stay as written, so "%2F" in a path is not compared as a slash. False for text
// that does not parse or has no host.
bool Split(std::string_view url, UrlParts& out) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    g_error_free(error);
    return false;
  }
  out.scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  out.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri);
  if (port < 0) port = out.scheme == "https" ? 443 : out.scheme == "http" ? 80 : -1;
  // Schemes other than http and https have no default here; their empty port fits a `*` pattern
  // but no number.
  out.port = port < 0 ? "" : std::to_string(port);
  out.path = g_uri_get_path(uri);
  if (out.path.empty()) out.path = "/";
  g_uri_unref(uri);
  for (char& c : out.scheme) c = static_cast<char>(g_ascii_tolower(c));
  return !out.host.empty();
}

}  // namespace

bool UrlMatches(std::string_view pattern, std::string_view url) {
  // The pattern is split by hand: its wildcards are not a valid URL for a parser.
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = pattern.substr(0, sep);
  std::string_view rest = pattern.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/*" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = colon == std::string_view::npos ? "*" : authority.substr(colon + 1);

  UrlParts parts;
  if (!Split(url, parts)) return false;
  return Glob(scheme, parts.scheme) && Glob(host, parts.host) && Glob(port, parts.port) &&
         Glob(path, parts.path);
}

PermissionGate::PermissionGate(std::vector<Capability> capabilities)
    : capabilities_(std::move(capabilities)) {}

velmora::Result<void> PermissionGate::Check(const Access& access) const {
  const std::string op(access.operation);
  if (!access.own_page) {
    return MakeError(op + " not allowed: the page is not the program's own content");
  }
  const Capability* granted = nullptr;
  for (const auto& capability : capabilities_) {
    if (capability.window == access.window &&
        std::find(capability.operations.begin(), capability.operations.end(), op) !=
            capability.operations.end()) {
      // The first capability that names both window and operation decides; its scopes are not
      // merged with those of a later one.
      granted = &capability;
      break;
    }
  }
  if (!granted) {
    return MakeError(op + " not allowed on window \"" + std::string(access.window) + "\"");
  }
  // An http operation that names no URL rests on the grant alone. When there is one, an empty
  // `http_allow` refuses it.
  if (op.rfind("http:", 0) == 0 && !access.url.empty()) {
    const bool inside =
        std::any_of(granted->http_allow.begin(), granted->http_allow.end(),
                    [&](const std::string& pattern) { return UrlMatches(pattern, access.url); });
    if (!inside) return MakeError(op + " not allowed: url not in the allowed scope");
  }
  if (op == "shell:spawn") {
    // Compared as an exact string, without wildcards, against the program as the page wrote it.
    const bool inside = std::find(granted->spawn_allow.begin(), granted->spawn_allow.end(), access.program) !=
                        granted->spawn_allow.end();
    if (!inside) {
      return MakeError(op + " not allowed: program \"" + std::string(access.program) +
                       "\" is not in the allowed scope");
    }
  }
  return {};
}

}  // namespace velmora::framework
