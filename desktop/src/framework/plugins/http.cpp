#include "framework/plugins/http.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "framework/args.h"
#include "framework/plugins/redirect.h"

namespace velmora::framework::plugins {

struct HttpFacility::Request {
  uint32_t rid = 0;
  std::string window;
  std::string key;  // the page's name for a whole request, for fetch_cancel; empty otherwise
  // What the next hop sends; redirects change the address and method and may drop headers and body.
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> upload;
  int redirects = 0;
  GRef<SoupMessage> message;  // the current hop; its answer is the page's
  GRef<GInputStream> stream;  // the current hop's body while it is read
  GRef<GCancellable> cancellable;
  guint timer = 0;
  bool timed_out = false;
  bool done = false;
  std::string error;  // set when the request failed
  std::string body;
  std::vector<Responder> waiting_head;
  std::vector<Responder> waiting_body;
  std::vector<Responder> waiting_whole;
  // Drops the request from the page's resources: called once a whole answer went out.
  std::function<void()> release;

  ~Request() { StopTimer(); }

  void StopTimer() {
    if (timer != 0) g_source_remove(std::exchange(timer, 0u));
  }

  boost::json::object Head() const {
    boost::json::object head;
    head["rid"] = rid;
    head["status"] = soup_message_get_status(message.get());
    const char* reason = soup_message_get_reason_phrase(message.get());
    head["statusText"] = reason ? reason : "";
    GCharPtr address(g_uri_to_string(soup_message_get_uri(message.get())));
    head["url"] = address ? address.get() : "";
    boost::json::array list;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) list.push_back(boost::json::array{name, value});
    head["headers"] = std::move(list);
    return head;
  }

  void AnswerHead(const Responder& responder) const {
    if (!error.empty()) return responder.Reject(error);
    responder.Resolve(Head());
  }

  void AnswerBody(const Responder& responder) const {
    if (!error.empty()) return responder.Reject(error);
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size()));
    responder.Resolve(boost::json::string(encoded.get()));
  }

  // The head with the body (base64) under "body", or the failure.
  void AnswerWhole(const Responder& responder) const {
    if (!error.empty()) return responder.Reject(error);
    boost::json::object whole = Head();
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size()));
    whole["body"] = encoded.get();
    responder.Resolve(whole);
  }

  void Finish() {
    StopTimer();
    done = true;
    for (auto& responder : waiting_head) AnswerHead(responder);
    for (auto& responder : waiting_body) AnswerBody(responder);
    for (auto& responder : waiting_whole) AnswerWhole(responder);
    const bool answered_whole = !waiting_whole.empty();
    waiting_head.clear();
    waiting_body.clear();
    waiting_whole.clear();
    if (answered_whole && release) std::exchange(release, nullptr)();
  }

  void Fail(std::string text) {
    error = text.empty() ? "request failed" : std::move(text);
    Finish();
  }
};

namespace {

struct Pending {
  std::shared_ptr<HttpFacility::Request> request;
  SoupSession* session;
};

void SendHop(SoupSession* session, const std::shared_ptr<HttpFacility::Request>& request,
             GRef<SoupMessage> message = {});

// Takes the redirect of the current hop's answer, when it is one to follow; true when a new hop started
// or the request failed because of it.
bool TakeRedirect(SoupSession* session, const std::shared_ptr<HttpFacility::Request>& request) {
  SoupMessage* message = request->message.get();
  const unsigned status = soup_message_get_status(message);
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  if (!IsRedirectStatus(status) || !location) return false;
  if (request->redirects >= kMaxRedirects) {
    request->Fail("too many redirects");
    return true;
  }
  GCharPtr from(g_uri_to_string(soup_message_get_uri(message)));
  RedirectStep step = NextRedirect(from ? from.get() : request->url, location, status, request->method,
                                   request->upload.has_value());
  if (!step.follow) {
    request->Fail(step.error);
    return true;
  }
  ++request->redirects;
  request->url = std::move(step.url);
  request->method = std::move(step.method);
  std::erase_if(request->headers, [&](const auto& header) {
    if (!step.same_origin && IsOriginBoundHeader(header.first)) return true;
    // A body that is not sent again takes its description with it.
    return !step.keep_body && (g_ascii_strcasecmp(header.first.c_str(), "Content-Type") == 0 ||
                               g_ascii_strcasecmp(header.first.c_str(), "Content-Length") == 0);
  });
  if (!step.keep_body) request->upload.reset();
  SendHop(session, request);
  return true;
}

// The failure of the current hop as the page reads it.
void FailWith(const std::shared_ptr<HttpFacility::Request>& request, const GErrorPtr& error) {
  if (request->timed_out) return request->Fail("request timed out");
  request->Fail(error.Matches(G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "request cancelled" : error.message());
}

// True when the body ended before the length its head gave, which the stream reports as its end when the
// server closes the connection in the middle of it.
bool CutShort(const HttpFacility::Request& request) {
  SoupMessage* message = request.message.get();
  const guint status = soup_message_get_status(message);
  if (request.method == "HEAD" || status < 200 || status == 204 || status == 304) return false;
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return false;
  // A body decoded from a compressed one has a length of its own.
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return false;
  const goffset length = soup_message_headers_get_content_length(headers);
  return length >= 0 && request.body.size() < static_cast<uint64_t>(length);
}

// The hop's body has been read whole: a redirect starts the next hop, anything else is the answer.
void BodyRead(SoupSession* session, const std::shared_ptr<HttpFacility::Request>& request) {
  // The body is read to its end, so closing gives the connection back at once, without waiting.
  g_input_stream_close(request->stream.get(), nullptr, nullptr);
  request->stream.reset();
  if (TakeRedirect(session, request)) return;
  if (CutShort(*request)) return request->Fail("connection closed before the end of the answer");
  request->Finish();
}

gboolean OnReadable(GObject*, gpointer data);

// Takes what the body stream holds without waiting, and waits on the stream only once it is empty
// before the end: an answer that arrived with its head (the agent's) is read in the same turn of the
// loop, with no task or source of its own per read.
void ReadAvailable(SoupSession* session, const std::shared_ptr<HttpFacility::Request>& request) {
  auto* pollable = G_POLLABLE_INPUT_STREAM(request->stream.get());
  char chunk[16 * 1024];
  for (;;) {
    GErrorPtr error;
    const gssize n = g_pollable_input_stream_read_nonblocking(pollable, chunk, sizeof chunk,
                                                              request->cancellable.get(), error.out());
    if (n > 0) {
      request->body.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return BodyRead(session, request);
    if (!error.Matches(G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      request->stream.reset();
      return FailWith(request, error);
    }
    break;
  }
  GSource* source = g_pollable_input_stream_create_source(pollable, request->cancellable.get());
  g_source_set_callback(source, G_SOURCE_FUNC(OnReadable), new Pending{request, session},
                        [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

gboolean OnReadable(GObject*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  ReadAvailable(pending->session, pending->request);
  return G_SOURCE_REMOVE;
}

// A body stream that cannot be polled is read by asynchronous reads.
void OnReadBytes(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const auto& request = pending->request;
  GErrorPtr error;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
  if (!bytes) {
    request->stream.reset();
    return FailWith(request, error);
  }
  gsize size = 0;
  const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size > 0) request->body.append(raw, size);
  g_bytes_unref(bytes);
  if (size == 0) return BodyRead(pending->session, request);
  g_input_stream_read_bytes_async(request->stream.get(), 64 * 1024, G_PRIORITY_DEFAULT,
                                  request->cancellable.get(), OnReadBytes, pending.release());
}

void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const auto& request = pending->request;
  GErrorPtr error;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
  if (!stream) return FailWith(request, error);
  request->stream = GRef<GInputStream>::Take(stream);
  if (G_IS_POLLABLE_INPUT_STREAM(stream) &&
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
    return ReadAvailable(pending->session, request);
  }
  g_input_stream_read_bytes_async(stream, 64 * 1024, G_PRIORITY_DEFAULT, request->cancellable.get(),
                                  OnReadBytes, pending.release());
}

void SendHop(SoupSession* session, const std::shared_ptr<HttpFacility::Request>& request,
             GRef<SoupMessage> message) {
  if (!message)
    message = GRef<SoupMessage>::Take(soup_message_new(request->method.c_str(), request->url.c_str()));
  if (!message) return request->Fail("invalid url: " + request->url);
  request->message = std::move(message);
  SoupMessage* raw = request->message.get();
  request->body.clear();
  // Redirects are ours to follow, so credentials and schemes are checked at every hop.
  soup_message_add_flags(raw, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(raw);
  for (const auto& [name, value] : request->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (request->upload) {
    GBytes* bytes = g_bytes_new(request->upload->data(), request->upload->size());
    soup_message_set_request_body_from_bytes(raw, soup_message_headers_get_content_type(headers, nullptr), bytes);
    g_bytes_unref(bytes);
  }
  soup_session_send_async(session, raw, G_PRIORITY_DEFAULT, request->cancellable.get(), OnSent,
                          new Pending{request, session});
}

gboolean OnLimit(gpointer data) {
  if (auto request = static_cast<std::weak_ptr<HttpFacility::Request>*>(data)->lock()) {
    request->timer = 0;
    request->timed_out = true;
    g_cancellable_cancel(request->cancellable.get());
  }
  return G_SOURCE_REMOVE;
}

void DeleteWeak(gpointer data) { delete static_cast<std::weak_ptr<HttpFacility::Request>*>(data); }

}  // namespace

HttpFacility::HttpFacility(std::chrono::milliseconds limit) : limit_(limit) {}
HttpFacility::~HttpFacility() { Shutdown(); }

velmora::Result<void> HttpFacility::Init(App& app) {
  app_ = &app;
  session_ = GRef<SoupSession>::Take(soup_session_new());
  return {};
}

void HttpFacility::Shutdown() {
  for (auto& [rid, request] : requests_) {
    request->StopTimer();
    g_cancellable_cancel(request->cancellable.get());
  }
  requests_.clear();
}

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
    call.responder.Reject("unknown request id");
    return nullptr;
  }
  return it->second;
}

void HttpFacility::Handle(std::string_view op, CommandCall& call) {
  if (op == "fetch") return Fetch(call);
  if (op == "fetch_cancel" && call.args.contains("key")) return CancelByKey(call);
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
    g_cancellable_cancel(request->cancellable.get());
    return call.responder.Resolve(nullptr);
  }
  call.responder.Reject(UnknownCommandText(call.name));
}

void HttpFacility::CancelByKey(CommandCall& call) {
  auto key = ArgReader(call.name, call.args).Text("key");
  if (!key) return call.responder.Reject(key.error().message);
  // A request that already finished is gone: cancelling it changes nothing.
  for (const auto& [rid, request] : requests_) {
    if (request->window == call.window && !request->key.empty() && request->key == *key)
      g_cancellable_cancel(request->cancellable.get());
  }
  call.responder.Resolve(nullptr);
}

void HttpFacility::Fetch(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto method = args.Text("method");
  if (!method) return call.responder.Reject(method.error().message);
  auto url = args.Text("url");
  if (!url) return call.responder.Reject(url.error().message);
  auto body = args.OptionalText("body");
  if (!body) return call.responder.Reject(body.error().message);
  auto whole = args.OptionalFlag("whole");
  if (!whole) return call.responder.Reject(whole.error().message);
  auto key = args.OptionalText("key");
  if (!key) return call.responder.Reject(key.error().message);
  const std::string_view scheme = std::string_view(*url).substr(0, url->find(':'));
  if (g_ascii_strcasecmp(std::string(scheme).c_str(), "http") != 0 &&
      g_ascii_strcasecmp(std::string(scheme).c_str(), "https") != 0) {
    return call.responder.Reject("url scheme not allowed: " + std::string(scheme));
  }
  // Made once: it checks the address and is the first hop.
  GRef<SoupMessage> first = GRef<SoupMessage>::Take(soup_message_new(method->c_str(), url->c_str()));
  if (!first) return call.responder.Reject("invalid url: " + *url);
  auto request = std::make_shared<Request>();
  request->url = *url;
  request->method = *method;
  request->cancellable = GRef<GCancellable>::Take(g_cancellable_new());
  request->window = call.window;
  auto header_list = args.Value("headers");
  if (!header_list) return call.responder.Reject(header_list.error().message);
  if (const auto* list = *header_list; list && list->is_array()) {
    for (const auto& pair : list->get_array()) {
      if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string() ||
          !pair.get_array()[1].is_string()) {
        return call.responder.Reject("invalid args `headers` for command `" + call.name +
                                     "`: expected a list of [name, value] pairs");
      }
      request->headers.emplace_back(pair.get_array()[0].get_string(), pair.get_array()[1].get_string());
    }
  }
  if (*body) {
    gsize size = 0;
    guchar* decoded = g_base64_decode((*body)->c_str(), &size);
    request->upload.emplace(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
  }

  const uint32_t rid = app_->AddResource([this, weak = std::weak_ptr<Request>(request)] {
    if (auto held = weak.lock()) {
      held->StopTimer();
      g_cancellable_cancel(held->cancellable.get());
      requests_.erase(held->rid);
    }
  });
  request->rid = rid;
  request->release = [app = app_, rid] { app->CloseResource(rid); };
  requests_[rid] = request;
  const auto limit_ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(limit_.count(), 1));
  request->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, limit_ms, OnLimit, new std::weak_ptr<Request>(request),
                                      DeleteWeak);
  if (*whole) {
    // Answered once the request ends, and released with that answer.
    request->key = key->value_or("");
    request->waiting_whole.push_back(call.responder);
    SendHop(session_.get(), request, std::move(first));
    return;
  }
  SendHop(session_.get(), request, std::move(first));
  boost::json::object answer;
  answer["rid"] = rid;
  call.responder.Resolve(answer);
}

}  // namespace velmora::framework::plugins
