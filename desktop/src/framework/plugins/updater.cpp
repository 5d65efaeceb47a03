/*
 * Finds and installs updates for the page: one command looks for a newer version, the other
 * downloads and installs it. A check walks the endpoints and keeps the update it finds in
 * `updates_` under a resource id; the install command needs that id, so a check has to come first.
 * Both commands download through Get, a chain of callbacks on the main loop that ends in one call
 * of `done`. For an install, `done` hands the bytes to a detached thread that verifies, unpacks
 * and installs them. Shutdown cancels running requests and clears `alive_`, while a worker already
 * started goes on with its own copies.
 */
#include "framework/plugins/updater.h"

#include <boost/json/object.hpp>

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/args.h"
#include "framework/plugins/redirect.h"
#include "framework/plugins/update_package.h"

namespace velmora::framework::plugins {

namespace {

using velmora::MakeError;
using GetDone = std::function<void(velmora::Result<std::string>)>;

bool IsLoopback(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

}  // namespace

// One https GET of the updater: every hop must stay on https, the body is read up to a size limit, and
// the whole request ends at the time limit. It owns itself from Start until `done` has run.
struct Updater::Get {
  // Held, so a request that outlives the plug-in (it is being cancelled) still has what it uses.
  GRef<SoupSession> session;
  // Null unless a trust anchor file was given; the certificate handler is connected only when it
  // is set.
  GRef<GTlsCertificate> anchor;
  GRef<GCancellable> shared_cancel;
  // The address of the current hop. Each redirect overwrites it, so error texts name the hop that
  // failed.
  std::string url;
  bool loopback_only = false;
  size_t max_bytes = 0;
  int redirects = 0;
  GRef<SoupMessage> message;
  GRef<GInputStream> stream;
  // Each request has its own cancellable, so that its time limit ends this request alone;
  // `shared_cancel` ends all of them by cancelling this one.
  GRef<GCancellable> cancellable = GRef<GCancellable>::Take(g_cancellable_new());
  gulong shared_handler = 0;
  guint timer = 0;
  // Tells the time limit from a shutdown: both reach the callbacks as the same
  // G_IO_ERROR_CANCELLED.
  bool timed_out = false;
  std::string body;
  GetDone done;

  // The timer holds a bare pointer to this object and the shared handler one to `cancellable`,
  // neither with a reference, so both must be gone before the members are destroyed.
  ~Get() {
    if (timer != 0) g_source_remove(timer);
    if (shared_handler != 0) g_cancellable_disconnect(shared_cancel.get(), shared_handler);
  }

  static void Start(std::unique_ptr<Get> get, std::chrono::milliseconds limit) {
    Get* self = get.release();
    // At least 1 ms: a negative limit cast to guint would wrap to a wait of weeks.
    const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
    self->timer = g_timeout_add(ms, OnLimit, self);
    // The plug-in's shutdown cancels every request it has running.
    self->shared_handler =
        g_cancellable_connect(self->shared_cancel.get(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                                // If the shared cancellable is already cancelled, this runs at
                                // once inside the connect call. The request then starts out
                                // cancelled and fails through the usual path.
                                g_cancellable_cancel(static_cast<GCancellable*>(data));
                              }),
                              self->cancellable.get(), nullptr);
    // Must stay the last statement: SendHop can refuse the address and Finish at once, which
    // deletes `self`.
    self->SendHop();
  }

  // The one way a request ends. It takes back the ownership that Start gave up, so the object is
  // deleted on return; callers must return straight after it and touch no member.
  void Finish(velmora::Result<std::string> result) {
    std::unique_ptr<Get> owned(this);
    if (stream) g_input_stream_close(stream.get(), nullptr, nullptr);
    auto callback = std::move(done);
    callback(std::move(result));
  }

  // The time limit is tested first, because it also shows up as a cancellation and would otherwise
  // be reported as "request cancelled".
  void FailSend(const GErrorPtr& error) {
    if (timed_out) return Finish(MakeError("error sending request for " + url + ": operation timed out"));
    if (error.Matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Finish(MakeError("request cancelled"));
    Finish(MakeError("error sending request for " + url + ": " + error.message()));
  }

  // Runs for the first address and again for each redirect target, so the https and loopback
  // checks cover every hop before anything is sent to it.
  void SendHop() {
    if (!IsHttps(url)) return Finish(MakeError("the update address must use https: " + url));
    if (loopback_only && !IsLoopback(url)) {
      return Finish(
          MakeError("error sending request for " + url + ": this build reaches loopback hosts only"));
    }
    SoupMessage* raw = soup_message_new("GET", url.c_str());
    if (!raw) return Finish(MakeError("invalid update address: " + url));
    message = GRef<SoupMessage>::Take(raw);
    // Redirects are followed here, so each hop is held to https.
    soup_message_add_flags(raw, SOUP_MESSAGE_NO_REDIRECT);
    // Each hop has a new message, so the handler is connected anew each time.
    if (anchor) g_signal_connect(raw, "accept-certificate", G_CALLBACK(OnAcceptCertificate), this);
    soup_session_send_async(session.get(), raw, G_PRIORITY_DEFAULT, cancellable.get(), OnSent, this);
  }

  // Called only for a certificate the system's store did not accept: the extra anchor may vouch for it.
  static gboolean OnAcceptCertificate(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags,
                                      gpointer data) {
    auto* self = static_cast<Get*>(data);
    GUri* uri = soup_message_get_uri(message);
    GRef<GSocketConnectable> identity = GRef<GSocketConnectable>::Take(
        g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(g_uri_get_port(uri))));
    // Zero means no verification error: the chain must lead to the anchor and the certificate must
    // match the host of this hop. The anchor does not excuse a wrong host name.
    return g_tls_certificate_verify(peer, identity.get(), self->anchor.get()) == 0;
  }

  static gboolean OnLimit(gpointer data) {
    auto* self = static_cast<Get*>(data);
    // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the destructor
    // from removing it again.
    self->timer = 0;
    self->timed_out = true;
    // Only cancels. The pending send or read then completes with an error and calls Finish, so the
    // request still ends once and not from here.
    g_cancellable_cancel(self->cancellable.get());
    return G_SOURCE_REMOVE;
  }

  static void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Get*>(data);
    GErrorPtr error;
    GInputStream* in = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
    if (!in) return self->FailSend(error);
    self->stream = GRef<GInputStream>::Take(in);
    SoupMessage* message = self->message.get();
    const unsigned status = soup_message_get_status(message);
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    // A redirect status without a Location header is not followed; it falls through to the status
    // check and is reported as a failed answer.
    if (IsRedirectStatus(status) && location) {
      if (self->redirects >= kMaxRedirects) return self->Finish(MakeError("too many redirects"));
      RedirectStep step = NextRedirect(self->url, location, status, "GET", false);
      if (!step.follow) return self->Finish(MakeError(step.error));
      ++self->redirects;
      self->url = std::move(step.url);
      g_input_stream_close(self->stream.get(), nullptr, nullptr);
      // Dropped so that a Finish during the next hop does not find the old hop's stream.
      self->stream = GRef<GInputStream>();
      return self->SendHop();
    }
    // Only 200 counts as success; even 204 or 206 is an error, since a whole body is needed.
    if (status != SOUP_STATUS_OK) {
      const char* reason = soup_message_get_reason_phrase(message);
      return self->Finish(
          MakeError(self->url + " answered " + std::to_string(status) + " " + (reason ? reason : "")));
    }
    self->ReadMore();
  }

  // Asks for at most 64 KiB. OnRead calls this again after storing a piece, so only one read is
  // pending at a time.
  void ReadMore() {
    g_input_stream_read_bytes_async(stream.get(), 1 << 16, G_PRIORITY_DEFAULT, cancellable.get(), OnRead,
                                    this);
  }

  static void OnRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Get*>(data);
    GErrorPtr error;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
    if (!bytes) {
      if (self->timed_out || error.Matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return self->FailSend(error);
      return self->Finish(
          MakeError("error reading response body from " + self->url + ": " + error.message()));
    }
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty piece means the end of the stream, not a pause.
    if (size == 0) {
      g_bytes_unref(bytes);
      // A connection closed early (even cleanly) is a cut answer, not the whole body.
      SoupMessageHeaders* headers = soup_message_get_response_headers(self->message.get());
      const goffset length = soup_message_headers_get_content_length(headers);
      // Only an answer with a Content-Length gives a size to compare: 600 bytes of a promised 1000
      // fail here, while a chunked body is taken as it was read.
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
          static_cast<goffset>(self->body.size()) != length) {
        return self->Finish(MakeError("error reading response body from " + self->url +
                                      ": the connection closed after " + std::to_string(self->body.size()) +
                                      " of " + std::to_string(length) + " bytes"));
      }
      return self->Finish(std::move(self->body));
    }
    // Tested before appending, so the body never grows past the limit; a body of exactly
    // `max_bytes` passes. For a feed (1048576 bytes), 1048000 held plus 600 new is refused.
    if (self->body.size() + size > self->max_bytes) {
      g_bytes_unref(bytes);
      return self->Finish(MakeError("the answer of " + self->url + " is too large"));
    }
    self->body.append(raw, size);
    g_bytes_unref(bytes);
    self->ReadMore();
  }
};

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

// Shutdown may have run already; a second run changes nothing.
Updater::~Updater() { Shutdown(); }

velmora::Result<void> Updater::Init(App& app) {
  app_ = &app;
  const auto* settings = app.context().plugin_settings.if_contains("updater");
  if (!settings || !settings->is_object()) return velmora::MakeError("no updater settings");
  if (const auto* list = settings->as_object().if_contains("endpoints"); list && list->is_array()) {
    for (const auto& url : list->get_array()) {
      // Entries that are not strings are skipped; the start fails only if no endpoint is left.
      if (url.is_string()) endpoints_.emplace_back(url.get_string());
    }
  }
  std::string pubkey;
  if (const auto* key = settings->as_object().if_contains("pubkey"); key && key->is_string()) {
    pubkey = key->get_string();
  }
  if (endpoints_.empty() || pubkey.empty())
    return velmora::MakeError("updater settings lack endpoints or pubkey");
  auto text = DecodeBase64(pubkey);
  if (!text) return velmora::MakeError("the updater's pubkey is not base64");
  auto key = ParseMinisignKey(*text);
  if (!key) return velmora::MakeError("the updater's pubkey: " + key.error().message);
  key_ = *key;

  if (options_.program.empty()) {
    std::error_code ec;
    // If the link cannot be read, the path stays empty and the cleanup below is skipped.
    options_.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  // An install cut off by the program's stop leaves its staging folder beside the program.
  if (!options_.program.empty())
    RemoveLeftStaging(options_.program.parent_path(), options_.program.filename().string());
  if (!options_.trust_anchor_file.empty()) {
    GErrorPtr error;
    GTlsCertificate* anchor =
        g_tls_certificate_new_from_file(options_.trust_anchor_file.c_str(), error.out());
    if (!anchor) return velmora::MakeError("the updater's trust anchor: " + error.message());
    anchor_ = GRef<GTlsCertificate>::Take(anchor);
  }
  session_ = GRef<SoupSession>::Take(soup_session_new());
  cancellable_ = GRef<GCancellable>::Take(g_cancellable_new());
  return {};
}

void Updater::Shutdown() {
  // Null when Init failed before creating it. Cancelled requests report back later through the
  // main loop, and by then `alive_` is false, so their callbacks leave this object alone.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  updates_.clear();
  *alive_ = false;
}

void Updater::Handle(std::string_view op, CommandCall& call) {
  if (op == "check") return Check(call);
  if (op == "download_and_install") return DownloadAndInstall(call);
  if (op == "download" || op == "install") {
    return call.responder.Reject("updater " + std::string(op) + " is not offered: use download_and_install");
  }
  call.responder.Reject(UnknownCommandText(call.name));
}

void Updater::Check(CommandCall& call) {
  // All addresses are tested before the first request, so one bad endpoint rejects the check even
  // if an earlier one would have answered.
  for (const auto& url : endpoints_) {
    if (!IsHttps(url)) return call.responder.Reject("the update feed address must use https: " + url);
  }
  CheckEndpoint(0, call.responder);
}

// Endpoints are tried in turn; the first that answers a feed decides, else the last failure is the answer.
void Updater::CheckEndpoint(size_t index, Responder responder) {
  auto get = std::make_unique<Get>();
  get->session = session_;
  get->anchor = anchor_;
  get->shared_cancel = cancellable_;
  get->loopback_only = options_.loopback_only;
  get->url = endpoints_[index];
  get->max_bytes = kMaxFeedBytes;
  // The callback can outlive the plug-in, so it holds `alive_` weakly and uses `this` only after
  // finding it still true.
  get->done = [this, alive = std::weak_ptr<bool>(alive_), index,
               responder](velmora::Result<std::string> body) {
    auto live = alive.lock();
    if (!live || !*live) return responder.Reject("the updater has stopped");
    // A failed download and an unreadable feed become the same kind of failure, and both move on
    // to the next endpoint. With three endpoints, failures at 0 and 1 are passed over and the one
    // at 2 is reported.
    velmora::Result<std::optional<FeedUpdate>> feed =
        body ? ReadFeed(*body, app_->context().version, UpdatePlatformKey()) : body.error();
    if (!feed) {
      if (index + 1 < endpoints_.size()) return CheckEndpoint(index + 1, responder);
      return responder.Reject(feed.error().message);
    }
    // A readable feed without an update is a final answer: null, with no further endpoint asked.
    if (!*feed) return responder.Resolve(nullptr);
    auto update = std::make_shared<const FeedUpdate>(std::move(**feed));
    // Closing the resource drops the kept update.
    auto id = std::make_shared<uint32_t>(0);
    // The closing callback needs the id that this call is about to return, so it reads it from a
    // shared box filled in afterwards.
    const uint32_t rid = app_->AddResource([this, alive, id] {
      if (auto held = alive.lock(); held && *held) updates_.erase(*id);
    });
    *id = rid;
    updates_[rid] = update;
    boost::json::object answer;
    answer["rid"] = rid;
    answer["currentVersion"] = app_->context().version;
    answer["version"] = update->version;
    answer["date"] =
        update->pub_date.empty() ? boost::json::value(nullptr) : boost::json::value(update->pub_date);
    answer["body"] = update->notes.empty() ? boost::json::value(nullptr) : boost::json::value(update->notes);
    responder.Resolve(answer);
  };
  Get::Start(std::move(get), options_.limit);
}

void Updater::DownloadAndInstall(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto rid = args.Handle("rid");
  if (!rid) return call.responder.Reject(rid.error().message);
  auto it = updates_.find(*rid);
  if (it == updates_.end()) return call.responder.Reject("unknown update id");
  // Comes after the other refusals, so a rejected call cannot leave the flag set. From here on,
  // each way out has to clear it.
  if (installing_->exchange(true)) return call.responder.Reject("an update is already being installed");
  // Its own reference: closing the id during the download does not take away the address or the
  // signature.
  std::shared_ptr<const FeedUpdate> update = it->second;

  auto get = std::make_unique<Get>();
  get->session = session_;
  get->anchor = anchor_;
  get->shared_cancel = cancellable_;
  get->loopback_only = options_.loopback_only;
  get->url = update->url;
  get->max_bytes = kMaxPackageBytes;
  // Captures copies and shared pointers, never `this`, because the worker may still run after the
  // plug-in is gone.
  get->done = [update, key = key_, program = options_.program, installing = installing_,
               responder = call.responder](velmora::Result<std::string> package) mutable {
    if (!package) {
      *installing = false;
      return responder.Reject("the update download failed: " + package.error().message);
    }
    // Checking, unpacking and writing take a while for a large package: off the main thread.
    std::thread([update, key, program, installing, responder, bytes = std::move(*package)] {
      // Starts as a failure, so only a step that succeeds can turn it into success.
      velmora::Result<void> installed = velmora::MakeError("");
      try {
        // The signature covers the bytes as downloaded and is checked first, so the gzip and tar
        // readers see only data signed with the key.
        auto verified = VerifyMinisign(key, update->signature, bytes);
        installed = verified;
        if (verified) {
          auto entries = ReadPackage(bytes);
          installed = entries ? InstallPackage(program.parent_path(), program.filename().string(), *entries)
                              : velmora::Result<void>(entries.error());
        }
      } catch (const std::exception& e) {
        // Out of memory, say: the staging folder went with the unwinding.
        installed = velmora::MakeError(e.what());
      }
      *installing = false;
      // The flag is already cleared here, so a page that tries again as soon as it gets the answer
      // is not told an install is running.
      if (!installed) return responder.Reject("the update was not installed: " + installed.error().message);
      responder.Resolve(nullptr);
    }).detach();
  };
  Get::Start(std::move(get), options_.limit);
}

}  // namespace velmora::framework::plugins
