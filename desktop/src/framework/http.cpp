/*
 * Runs page requests through one libsoup session and hands each answer back in parts. Fetch checks
 * the arguments, files the request under a resource id, starts the send and answers that id
 * without waiting for the network. Later calls carry the id; Find resolves it, and the head or
 * body is answered directly or its responder is parked until OnSent stores the outcome and calls
 * Finish. The send reads the whole body first, so even the head waits for the last byte. A
 * finished request stays in the map, readable again, until its resource callback or Shutdown drops
 * it.
 */
#include "framework/http.h"

#include <boost/json/array.hpp>

#include "framework/args.h"

namespace velmora::framework {

// State of one request, shared by the map and the pending send. An empty `error` is what marks
// success once `done` is set, and the waiting lists are used only before that.
struct HttpFacility::Request {
  uint32_t rid = 0;
  std::string window;
  GRef<SoupMessage> message;
  GRef<GCancellable> cancellable;
  bool done = false;
  std::string error;  // set when the request failed
  std::string body;
  std::vector<Responder> waiting_head;
  std::vector<Responder> waiting_body;

  boost::json::object Head() const {
    boost::json::object head;
    head["rid"] = rid;
    head["status"] = soup_message_get_status(message.get());
    const char* reason = soup_message_get_reason_phrase(message.get());
    head["statusText"] = reason ? reason : "";
    // libsoup moves the message to the new address when it follows a redirect, so this can differ
    // from the URL the page asked for.
    GCharPtr url(g_uri_to_string(soup_message_get_uri(message.get())));
    head["url"] = url ? url.get() : "";
    boost::json::array headers;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    // Pairs in a list rather than keys of an object, so a header that arrives twice keeps both
    // values.
    while (soup_message_headers_iter_next(&iter, &name, &value))
      headers.push_back(boost::json::array{name, value});
    head["headers"] = std::move(headers);
    return head;
  }

  void AnswerHead(const Responder& responder) const {
    if (!error.empty()) return responder.Reject(error);
    responder.Resolve(Head());
  }

  void AnswerBody(const Responder& responder) const {
    if (!error.empty()) return responder.Reject(error);
    // The body may be arbitrary bytes, which a JSON string cannot carry; the bytes of "hi" go out
    // as "aGk=".
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size()));
    responder.Resolve(boost::json::string(encoded.get()));
  }

  // `done` is set before the parked responders are answered, so a call that comes in from then on
  // is answered at once instead of joining a list nobody will walk again.
  void Finish() {
    done = true;
    for (auto& responder : waiting_head) AnswerHead(responder);
    for (auto& responder : waiting_body) AnswerBody(responder);
    waiting_head.clear();
    waiting_body.clear();
  }
};

namespace {

// The send's own hold on the request: it keeps the message and the parked responders alive even
// when the map entry is erased before libsoup calls back.
struct Pending {
  std::shared_ptr<HttpFacility::Request> request;
};

void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the object allocated in Fetch, so it is freed on every path out of this callback.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  auto& request = *pending->request;
  GErrorPtr error;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out());
  // Bytes mean that an HTTP answer came, whatever its status: a 404 takes this branch and is
  // resolved, not rejected.
  if (bytes) {
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    request.body.assign(raw ? raw : "", size);
    g_bytes_unref(bytes);
  } else {
    request.error = error.Matches(G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "request cancelled" : error.message();
    // An empty text would read as success in AnswerHead and AnswerBody, so a failure must leave
    // something here.
    if (request.error.empty()) request.error = "request failed";
  }
  request.Finish();
}

}  // namespace

HttpFacility::HttpFacility() = default;
HttpFacility::~HttpFacility() { Shutdown(); }

velmora::Result<void> HttpFacility::Init(App& app) {
  app_ = &app;
  session_ = GRef<SoupSession>::Take(soup_session_new());
  return {};
}

void HttpFacility::Shutdown() {
  // The callbacks of cancelled sends arrive later from the main loop and use their own hold, so
  // clearing the map right after is fine. A second call, from the destructor, finds nothing to do.
  for (auto& [rid, request] : requests_) g_cancellable_cancel(request->cancellable.get());
  requests_.clear();
}

// On null the call has already been rejected; the caller must return without answering it again.
std::shared_ptr<HttpFacility::Request> HttpFacility::Find(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto rid = args.Handle("rid");
  if (!rid) {
    call.responder.Reject(rid.error().message);
    return nullptr;
  }
  auto it = requests_.find(*rid);
  // A request belongs to the window that made it.
  if (it == requests_.end() || it->second->window != call.window) {
    // Another window's id gets the same text as an absent one, so the reply does not tell whether
    // it exists.
    call.responder.Reject("unknown request id");
    return nullptr;
  }
  return it->second;
}

void HttpFacility::Handle(std::string_view op, CommandCall& call) {
  if (op == "fetch") return Fetch(call);
  auto request = Find(call);
  if (!request) return;
  if (op == "fetch_send") {
    if (request->done) return request->AnswerHead(call.responder);
    request->waiting_head.push_back(call.responder);
    return;
  }
  if (op == "fetch_read_body") {
    if (request->done) return request->AnswerBody(call.responder);
    request->waiting_body.push_back(call.responder);
    return;
  }
  if (op == "fetch_cancel" || op == "fetch_cancel_body") {
    // Parked responders are rejected through OnSent, not here. For a request that is already done
    // this changes nothing: its head and body stay readable.
    g_cancellable_cancel(request->cancellable.get());
    return call.responder.Resolve(nullptr);
  }
  call.responder.Reject(UnknownCommandText(call.name));
}

void HttpFacility::Fetch(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto method = args.Text("method");
  if (!method) return call.responder.Reject(method.error().message);
  auto url = args.Text("url");
  if (!url) return call.responder.Reject(url.error().message);
  auto body = args.OptionalText("body");
  if (!body) return call.responder.Reject(body.error().message);
  // Without a colon the whole text counts as the scheme and is refused below; "HTTPS:..." passes
  // because the comparison ignores case.
  const std::string_view scheme = std::string_view(*url).substr(0, url->find(':'));
  if (g_ascii_strcasecmp(std::string(scheme).c_str(), "http") != 0 &&
      g_ascii_strcasecmp(std::string(scheme).c_str(), "https") != 0) {
    return call.responder.Reject("url scheme not allowed: " + std::string(scheme));
  }
  SoupMessage* raw = soup_message_new(method->c_str(), url->c_str());
  if (!raw) return call.responder.Reject("invalid url: " + *url);
  auto request = std::make_shared<Request>();
  request->message = GRef<SoupMessage>::Take(raw);
  request->cancellable = GRef<GCancellable>::Take(g_cancellable_new());
  request->window = call.window;

  SoupMessageHeaders* headers = soup_message_get_request_headers(raw);
  auto header_list = args.Value("headers");
  if (!header_list) return call.responder.Reject(header_list.error().message);
  if (const auto* list = *header_list; list && list->is_array()) {
    for (const auto& pair : list->get_array()) {
      if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string() ||
          !pair.get_array()[1].is_string()) {
        return call.responder.Reject("invalid args `headers` for command `" + call.name +
                                     "`: expected a list of [name, value] pairs");
      }
      // Appended, not replaced, so a name the page lists twice is sent twice.
      soup_message_headers_append(headers, pair.get_array()[0].get_string().c_str(),
                                  pair.get_array()[1].get_string().c_str());
    }
  }
  if (*body) {
    gsize size = 0;
    guchar* decoded = g_base64_decode((*body)->c_str(), &size);
    GBytes* bytes = g_bytes_new_take(decoded, size);
    // Must follow the header loop, since the content type is taken from the headers the page gave.
    // The message keeps its own reference to the bytes.
    soup_message_set_request_body_from_bytes(raw, soup_message_headers_get_content_type(headers, nullptr),
                                             bytes);
    g_bytes_unref(bytes);
  }

  // The callback holds the request weakly, so an open resource id alone does not keep a body in
  // memory. It needs `rid`, which is filled in right after.
  const uint32_t rid = app_->AddResource([this, weak = std::weak_ptr<Request>(request)] {
    if (auto held = weak.lock()) {
      g_cancellable_cancel(held->cancellable.get());
      requests_.erase(held->rid);
    }
  });
  request->rid = rid;
  requests_[rid] = request;
  // Completion is delivered by the main loop, never inside this call, so the page's id is answered
  // before OnSent can run.
  soup_session_send_and_read_async(session_.get(), raw, G_PRIORITY_DEFAULT, request->cancellable.get(),
                                   OnSent, new Pending{request});
  boost::json::object answer;
  answer["rid"] = rid;
  call.responder.Resolve(answer);
}

}  // namespace velmora::framework
