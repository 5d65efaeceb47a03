// One top-level window with its web view. The window's own script-message handler is the command
// bridge, so a call's window is known from the web view that posted it, never from the message.
// Navigation away from the program's pages, new windows and web permission requests are refused.
// When the web process of a shown window's page ends, the window loads its page again by itself, a few
// times a minute at most, then shows a page of the program's own with the reason and a button to retry.
// Thread: GTK main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/context.h"
#include "framework/gobj.h"
#include "framework/page_lost.h"
#include "framework/result.h"

namespace velmora::framework {

class App;

class Window {
 public:
  // Makes the toplevel and its web view, and loads the configured page of the embedded assets.
  static velmora::Result<std::unique_ptr<Window>> Create(App& app, const WindowConfig& config,
                                                         WebKitWebContext* context,
                                                         WebKitNetworkSession* session);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_.get(); }

  // Leaves the minimised state; gives the window the keyboard focus.
  void Unminimize();
  void Focus();
  // Destroys the toplevel now; the App forgets the window once GTK is done with it.
  void Destroy();
  // Runs a script in the page; its result and failure are ignored.
  void Evaluate(const std::string& script);
  // Delivers an event to the page's listeners.
  void Emit(std::string_view event, const boost::json::value& payload);

  // The page's listening state, kept by the event facility.
  void Listen(const std::string& event) { ++listening_[event]; }
  void Unlisten(const std::string& event);
  bool Listens(std::string_view event) const;

  // Whether the web view shows one of the program's own pages.
  bool OwnPage() const;
  // Runs after every finished load of a page (the print path and the test probe use it).
  void AddLoadFinishedHook(std::function<void(Window&)> hook) { load_hooks_.push_back(std::move(hook)); }

  // Name of the event a page listens for to handle the window's close request itself.
  static constexpr std::string_view kCloseRequested = "window:close-requested";
  // How long a close request waits for the page to destroy the window before it closes anyway.
  static constexpr int kCloseBackstopMs = 5000;

 private:
  Window(App& app, WindowConfig config);
  static gboolean OnCloseRequest(GtkWindow* window, gpointer self);
  static void OnDestroy(GtkWidget* widget, gpointer self);
  static gboolean OnScriptMessage(WebKitUserContentManager* manager, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  // The configured page, as a start loads it.
  std::string PageUri() const;
  void LoadPage();

  // What the window shows after its page's web process ended: the short page covering the last frame
  // while the page loads again, or the page-lost page once it gave up.
  enum class Recovery { kNone, kReloading, kLost };

  App& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  GRef<WebKitWebView> view_;
  GRef<WebKitUserContentManager> content_;
  std::map<std::string, int, std::less<>> listening_;
  std::vector<std::function<void(Window&)>> load_hooks_;
  bool page_gone_ = false;
  Recovery recovery_ = Recovery::kNone;
  PageReloads reloads_;
  bool destroyed_ = false;
  SourceId backstop_;
  SignalConnection close_signal_, destroy_signal_, message_signal_, policy_signal_, create_signal_,
      permission_signal_, load_signal_, crash_signal_;
};

}  // namespace velmora::framework
