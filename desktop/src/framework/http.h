// Native HTTP for pages, on libsoup 3: a page's request (method, URL, headers, body) is sent by the
// program, outside the web view's origin rules; the page reads status, headers and body, and may cancel.
// No Origin header is added. Operations: fetch (start; answers the request id), fetch_send (the answer's
// head), fetch_read_body (the body, base64), fetch_cancel and fetch_cancel_body.
// Thread: main thread; libsoup runs the requests asynchronously on it.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <memory>

#include "framework/app.h"
#include "framework/gobj.h"

namespace velmora::framework {

class HttpFacility : public Plugin {
 public:
  HttpFacility();
  ~HttpFacility() override;
  std::string_view Name() const override { return "http"; }
  velmora::Result<void> Init(App& app) override;
  void Handle(std::string_view operation, CommandCall& call) override;
  void Shutdown() override;

  struct Request;

 private:
  void Fetch(CommandCall& call);
  std::shared_ptr<Request> Find(CommandCall& call);

  App* app_ = nullptr;
  GRef<SoupSession> session_;
  std::map<uint32_t, std::shared_ptr<Request>> requests_;
};

}  // namespace velmora::framework
