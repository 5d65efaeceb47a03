/*
 * Decides what one redirect answer leads to, without sending anything. The target is resolved
 * against the current address, both are reduced to origins, and comparing these settles whether
 * the step is refused and what may travel with it. The caller in http.cpp applies the returned
 * step: it takes over the address and method, and drops the body and origin-bound headers as the
 * flags say.
 */
#include "framework/plugins/redirect.h"

#include <glib.h>

#include <memory>

namespace velmora::framework::plugins {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

UriPtr Parse(std::string_view url) {
  return UriPtr(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string SchemeOf(GUri* uri) { return Lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : ""); }

RedirectStep Refuse(std::string error) {
  RedirectStep step;
  step.error = std::move(error);
  return step;
}

}  // namespace

bool IsRedirectStatus(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string OriginOf(std::string_view url) {
  UriPtr uri = Parse(url);
  if (!uri) return "";
  const std::string scheme = SchemeOf(uri.get());
  if (scheme != "http" && scheme != "https") return "";
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return "";
  int port = g_uri_get_port(uri.get());
  if (port < 0) port = scheme == "https" ? 443 : 80;
  return scheme + "://" + Lower(host) + ":" + std::to_string(port);
}

RedirectStep NextRedirect(std::string_view from, std::string_view location, unsigned status,
                          std::string_view method, bool has_body) {
  char* resolved = g_uri_resolve_relative(std::string(from).c_str(), std::string(location).c_str(), G_URI_FLAGS_NONE,
                                          nullptr);
  if (!resolved) return Refuse("invalid redirect location");
  const std::string next(resolved);
  g_free(resolved);
  const std::string next_origin = OriginOf(next);
  if (next_origin.empty()) return Refuse("redirect to an address that is not http or https refused");
  const std::string from_origin = OriginOf(from);
  if (from_origin.rfind("https://", 0) == 0 && next_origin.rfind("http://", 0) == 0) {
    return Refuse("redirect from https to http refused");
  }
  RedirectStep step;
  step.follow = true;
  step.url = next;
  // Scheme and port count too, so moving from http to https on one host is a change of origin.
  step.same_origin = next_origin == from_origin;
  step.method = std::string(method);
  step.keep_body = true;
  // As browsers do: a 303 turns anything but HEAD into GET, and a 301 or 302 turns POST into GET.
  const bool to_get = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
  // A POST answered with 302 goes on as a GET without its body, even to another origin. With 307
  // it stays a POST and keeps the body, so the check below refuses it across origins. A PUT keeps
  // its method and body on 302 but not on 303.
  if (to_get) {
    step.method = "GET";
    step.keep_body = false;
  }
  // What the body holds (a login's user name and password) is meant for the origin it was sent to.
  if (has_body && step.keep_body && !step.same_origin) {
    return Refuse("redirect of a request body to another origin refused");
  }
  return step;
}

// Names are compared in lower case, since header names ignore case. Headers matched here are
// removed by the caller once a hop leaves the origin, and stay removed for later hops.
bool IsOriginBoundHeader(std::string_view name) {
  const std::string lower = Lower(name);
  return lower == "authorization" || lower == "companyid" || lower == "salmaliid";
}

}  // namespace velmora::framework::plugins
