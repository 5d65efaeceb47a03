// Native HTTP for pages, on libsoup 3: a page's request (method, URL, headers, body) is sent by the
// program, outside the web view's origin rules; the page reads status, headers and body, and may cancel.
// No Origin header is added. Operations: fetch (start; answers the request id), fetch_send (the answer's
// head), fetch_read_body (the body, base64), fetch_cancel and fetch_cancel_body. With `whole: true`
// fetch answers only once the request ends, with the head and the body (base64) under "body", and
// releases the request with that answer: one call to the program for the whole request. Such a request
// is cancelled by the `key` the page gave it (fetch_cancel with `key` instead of `rid`).
// Redirects are followed here (see redirect.h): credential headers and request bodies stay on the
// request's origin and https never redirects to http. A request that has not finished within the facility's
// limit fails with "request timed out", so a page that gives no cancel signal is never left waiting for ever.
// Thread: main thread; libsoup runs the requests asynchronously on it.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <map>
#include <memory>

#include "framework/app.h"
#include "framework/gobj.h"

namespace velmora::framework::plugins {

// The longest a request may take, redirects included, when the page does not cancel it sooner.
inline constexpr std::chrono::milliseconds kDefaultRequestLimit{60000};

class HttpFacility : public Plugin {
 public:
  explicit HttpFacility(std::chrono::milliseconds limit = kDefaultRequestLimit);
  ~HttpFacility() override;
  std::string_view Name() const override { return "http"; }
  velmora::Result<void> Init(App& app) override;
  void Handle(std::string_view operation, CommandCall& call) override;
  void Shutdown() override;

  struct Request;

 private:
  void Fetch(CommandCall& call);
  void CancelByKey(CommandCall& call);
  std::shared_ptr<Request> Find(CommandCall& call);

  std::chrono::milliseconds limit_;
  App* app_ = nullptr;
  GRef<SoupSession> session_;
  std::map<uint32_t, std::shared_ptr<Request>> requests_;
};

}  // namespace velmora::framework::plugins
