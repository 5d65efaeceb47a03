#include "framework/window.h"

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "framework/app.h"
#include "framework/bridge_message.h"
#include "framework/bridge_script.h"

namespace velmora::framework {

namespace {

bool IsOwnUri(const App& app, std::string_view uri) {
  const std::string prefix = app.PageOrigin() + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

}  // namespace

Window::Window(App& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

velmora::Result<std::unique_ptr<Window>> Window::Create(App& app, const WindowConfig& config,
                                                        WebKitWebContext* context,
                                                        WebKitNetworkSession* session) {
  std::unique_ptr<Window> self(new Window(app, config));
  self->content_ = GRef<WebKitUserContentManager>::Take(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(std::string(BridgeScript()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->content_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      self->content_.get(), std::string(kBridgeHandler).c_str(), nullptr);

  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                        session, "user-content-manager", self->content_.get(), nullptr));
  if (!view || !WEBKIT_IS_WEB_VIEW(view)) return velmora::MakeError("the web view cannot be created");
  self->view_ = GRef<WebKitWebView>::Take(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

  WebKitSettings* settings = webkit_web_view_get_settings(self->view_.get());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef KESTO_DESKTOP_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A test that ends the page's process more often than the limit allows does so within this span,
  // however slowly a busy machine loads the page again.
  if (const char* span = g_getenv("VELMORA_TEST_PAGE_RELOAD_SPAN_S")) {
    self->reloads_ = PageReloads(PageReloads::kLimit, std::chrono::seconds(std::atoi(span)));
  }
#endif

  self->window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(self->window_, config.title.c_str());
  gtk_window_set_default_size(self->window_, config.width, config.height);
  gtk_window_set_resizable(self->window_, config.resizable);
  gtk_window_set_decorated(self->window_, config.decorated);
  if (config.min_width > 0 || config.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(self->view_.get()), config.min_width, config.min_height);
  }
  gtk_window_set_child(self->window_, GTK_WIDGET(self->view_.get()));

  Window* raw = self.get();
  raw->close_signal_.Connect(raw->window_, "close-request", G_CALLBACK(OnCloseRequest), raw);
  raw->destroy_signal_.Connect(raw->window_, "destroy", G_CALLBACK(OnDestroy), raw);
  raw->message_signal_.Connect(raw->content_.get(), "script-message-with-reply-received::velmora",
                               G_CALLBACK(OnScriptMessage), raw);
  raw->policy_signal_.Connect(raw->view_.get(), "decide-policy", G_CALLBACK(OnDecidePolicy), raw);
  raw->create_signal_.Connect(raw->view_.get(), "create", G_CALLBACK(OnCreate), raw);
  raw->permission_signal_.Connect(raw->view_.get(), "permission-request", G_CALLBACK(OnPermissionRequest),
                                  raw);
  raw->load_signal_.Connect(raw->view_.get(), "load-changed", G_CALLBACK(OnLoadChanged), raw);
  raw->crash_signal_.Connect(raw->view_.get(), "web-process-terminated", G_CALLBACK(OnWebProcessTerminated),
                             raw);

  raw->LoadPage();

  if (config.maximized) gtk_window_maximize(raw->window_);
  if (config.visible) {
    if (config.focused) {
      gtk_window_present(raw->window_);
    } else {
      gtk_widget_set_visible(GTK_WIDGET(raw->window_), TRUE);
    }
  }
  return self;
}

Window::~Window() {
  backstop_.Remove();
  close_signal_.Disconnect();
  destroy_signal_.Disconnect();
  message_signal_.Disconnect();
  policy_signal_.Disconnect();
  create_signal_.Disconnect();
  permission_signal_.Disconnect();
  load_signal_.Disconnect();
  crash_signal_.Disconnect();
  if (content_) {
    webkit_user_content_manager_unregister_script_message_handler(
        content_.get(), std::string(kBridgeHandler).c_str(), nullptr);
  }
  if (!destroyed_ && window_) gtk_window_destroy(window_);
}

std::string Window::PageUri() const {
  std::string page = config_.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  return app_.PageOrigin() + "/" + page;
}

void Window::LoadPage() { webkit_web_view_load_uri(view_.get(), PageUri().c_str()); }

void Window::Unminimize() { gtk_window_unminimize(window_); }

void Window::Focus() { gtk_window_present(window_); }

void Window::Destroy() {
  if (destroyed_) return;
  backstop_.Remove();
  gtk_window_destroy(window_);
}

void Window::Evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::Emit(std::string_view event, const boost::json::value& payload) {
  Evaluate("window.__VELMORA__ && window.__VELMORA__.__event(" +
           boost::json::serialize(boost::json::string(event)) + ", " + boost::json::serialize(payload) +
           ");");
}

void Window::Unlisten(const std::string& event) {
  auto it = listening_.find(event);
  if (it != listening_.end() && --it->second <= 0) listening_.erase(it);
}

bool Window::Listens(std::string_view event) const { return listening_.find(event) != listening_.end(); }

bool Window::OwnPage() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri && IsOwnUri(app_, uri);
}

gboolean Window::OnCloseRequest(GtkWindow*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // A page that listens handles the close itself (it stops what it started, then destroys the window).
  // A hung or crashed page cannot keep the window open: the backstop closes it after a grace period.
  if (self->page_gone_ || !self->Listens(kCloseRequested)) return FALSE;
  if (!self->backstop_.active()) {
    self->backstop_ = g_timeout_add(
        kCloseBackstopMs,
        [](gpointer d) -> gboolean {
          auto* window = static_cast<Window*>(d);
          window->backstop_.Forget();
          std::cerr << "the page did not close window \"" << window->label() << "\" in time; closing it\n";
          window->Destroy();
          return G_SOURCE_REMOVE;
        },
        self);
  }
  self->Emit(kCloseRequested, boost::json::value(nullptr));
  return TRUE;
}

void Window::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  self->backstop_.Remove();
  self->app_.OnWindowGone(self->config_.label);
}

gboolean Window::OnScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* self = static_cast<Window*>(data);
  struct ReplyHold {
    explicit ReplyHold(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    ReplyHold(const ReplyHold&) = delete;
    ReplyHold& operator=(const ReplyHold&) = delete;
    ~ReplyHold() { webkit_script_message_reply_unref(reply); }
    WebKitScriptMessageReply* reply;
  };
  auto hold = std::make_shared<ReplyHold>(reply);
  // Every answer goes back as the reply's error text, which WebKit carries as plain text, and the bridge
  // script reads the envelope from it: the program makes no JavaScript value and keeps no script context.
  // A reply value has to be made in the context WebKit hands messages in, which WebKit lets go of when
  // it sat idle; a value made in a context of our own crashed WebKit's allocator, and the process once
  // died inside JavaScriptCore while replies were made in a context kept from an earlier message.
  Responder responder([hold](bool ok, const std::string& body) {
    const std::string envelope =
        ok ? "{\"ok\":true,\"value\":" + body + "}"
           : "{\"ok\":false,\"error\":" + boost::json::serialize(boost::json::string(body)) + "}";
    webkit_script_message_reply_return_error_message(hold->reply, envelope.c_str());
  });

  CommandCall call;
  call.window = self->config_.label;
  call.app = &self->app_;
  call.responder = responder;
  if (!jsc_value_is_string(value)) {
    responder.Reject("invalid bridge message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = ParseBridgeMessage(text.get());
  if (!message) {
    responder.Reject(message.error().message);
    return TRUE;
  }
  call.name = std::move(message->cmd);
  call.args = std::move(message->args);
  self->app_.Route(std::move(call), self->OwnPage());
  return TRUE;
}

gboolean Window::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    // Only the program's own pages are shown: a link, a redirect or a dropped file elsewhere is refused.
    if (!IsOwnUri(self->app_, target) && target != "about:blank" && target != "about:srcdoc") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* Window::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean Window::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void Window::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document has no listeners yet.
    self->listening_.clear();
    self->page_gone_ = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED && self->recovery_ == Recovery::kLost) {
    // Another page than the page-lost page: the operator asked for the page again. It starts afresh,
    // with its own loads again.
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || uri != PageLostUri(self->app_.PageOrigin())) {
      self->recovery_ = Recovery::kNone;
      self->reloads_.Reset();
      std::cerr << "window \"" << self->label() << "\": loading the page again as asked\n";
    }
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto hooks = self->load_hooks_;
  for (auto& hook : hooks) hook(*self);
  if (self->recovery_ == Recovery::kReloading) {
    // The last frame of the page that is gone is covered; the page itself follows.
    self->recovery_ = Recovery::kNone;
    self->LoadPage();
  }
}

void Window::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
  auto* self = static_cast<Window*>(data);
  self->page_gone_ = true;
  self->listening_.clear();
  // A close already asked for does not wait for a page that is gone.
  if (self->backstop_.active()) return self->Destroy();
  // A hidden window's page (a print page) belongs to its owner, which learns of the end itself.
  if (self->destroyed_ || !self->config_.visible) return;

  // The window would otherwise show the page's last frame for good (a weight that no longer follows
  // the scale among it) and ignore every key. The page loads again as at a start: its session, its
  // agent link and its store come back; the agent process is the program's and goes on.
  const std::string origin = self->app_.PageOrigin();
  const auto span = std::chrono::duration_cast<std::chrono::seconds>(self->reloads_.span()).count();
  std::string line =
      "the page of window \"" + self->label() + "\" ended: " + std::string(EndReasonForLog(reason));
  if (self->reloads_.Allow(PageReloads::Clock::now())) {
    std::cerr << line << "; loading the page again (" << self->reloads_.Count() << " of at most "
              << self->reloads_.limit() << " in " << span << " s)\n";
    self->recovery_ = Recovery::kReloading;
    webkit_web_view_load_alternate_html(view, ReloadingPageHtml(reason).c_str(),
                                        ReloadingPageUri(origin).c_str(), (origin + "/").c_str());
    return;
  }
  std::cerr << line << "; it was loaded again " << self->reloads_.limit() << " times in " << span
            << " s already, so the page-lost page is shown\n";
  self->recovery_ = Recovery::kLost;
  webkit_web_view_load_alternate_html(view, PageLostHtml(reason, self->PageUri()).c_str(),
                                      PageLostUri(origin).c_str(), (origin + "/").c_str());
}

}  // namespace velmora::framework
