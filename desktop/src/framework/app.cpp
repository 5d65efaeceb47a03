/*
 * Builds the application, runs its event loop and connects its pages to native code.
 * AppBuilder::Build initialises the plug-ins, then GTK, then the web context and session that
 * CreateWindow needs, so it comes before App::Run. Pages load through ServeAsset, and their
 * commands arrive in App::Route, which hands them to the program's handler or, past the permission
 * gate, to a plug-in or built-in facility. Exit and Restart only set flags and stop the loop; Run
 * then tears down windows before plug-ins and returns the code or replaces the process.
 */
#include "framework/app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <fstream>

#include "framework/args.h"
#include "framework/gobj.h"
#include "framework/window.h"

namespace velmora::framework {

namespace {

using velmora::MakeError;

// The built-in facilities every window's page may ask for (subject to the gate): application
// information, events, windows and resources.
class AppInfoFacility : public Plugin {
 public:
  std::string_view Name() const override { return "app"; }
  void Handle(std::string_view op, CommandCall& call) override {
    const Context& c = call.app->context();
    if (op == "version") return call.responder.Resolve(boost::json::string(c.version));
    if (op == "name") return call.responder.Resolve(boost::json::string(c.package.name));
    if (op == "identifier") return call.responder.Resolve(boost::json::string(c.identifier));
    call.responder.Reject(UnknownCommandText("plugin:app|" + std::string(op)));
  }
};

// Lets a page subscribe its own window to events and emit events to all windows or to one.
class EventFacility : public Plugin {
 public:
  std::string_view Name() const override { return "event"; }
  void Handle(std::string_view op, CommandCall& call) override {
    ArgReader args(call.name, call.args);
    // Read before the operation is looked at, so even an unknown operation is answered with the
    // argument error when "event" is missing.
    auto event = args.Text("event");
    if (!event) return call.responder.Reject(event.error().message);
    Window* self = call.app->GetWindow(call.window);
    if (op == "listen" || op == "unlisten") {
      // The calling window may already have left the App's map; the call is still answered, with
      // nothing to subscribe.
      if (self) op == "listen" ? self->Listen(*event) : self->Unlisten(*event);
      return call.responder.Resolve(nullptr);
    }
    // An absent payload is not an error: Value then yields a null pointer, and the event goes out
    // with JSON null. Only a fault recorded for the key is rejected.
    auto found = args.Value("payload");
    if (!found) return call.responder.Reject(found.error().message);
    const boost::json::value* payload = *found;
    const boost::json::value none;
    if (op == "emit") {
      call.app->Emit(*event, payload ? *payload : none);
      return call.responder.Resolve(nullptr);
    }
    if (op == "emit_to") {
      auto target = args.Text("target");
      if (!target) return call.responder.Reject(target.error().message);
      call.app->Emit(*event, payload ? *payload : none, *target);
      return call.responder.Resolve(nullptr);
    }
    call.responder.Reject(UnknownCommandText(call.name));
  }
};

class WindowFacility : public Plugin {
 public:
  std::string_view Name() const override { return "window"; }
  void Handle(std::string_view op, CommandCall& call) override {
    // An operation the facility lacks is unknown whichever window it names.
    static constexpr std::array<std::string_view, 7> kOperations = {
        "destroy", "unminimize", "minimize", "maximize", "unmaximize", "set_focus", "is_maximized"};
    if (std::find(kOperations.begin(), kOperations.end(), op) == kOperations.end())
      return call.responder.Reject(UnknownCommandText(call.name));
    ArgReader args(call.name, call.args);
    auto label = args.OptionalText("label");
    if (!label) return call.responder.Reject(label.error().message);
    // Without a label, or with a null one, the operation acts on the calling window: a bare
    // "minimize" from "main" minimises "main".
    Window* window = call.app->GetWindow(label->value_or(call.window));
    if (!window) return call.responder.Reject("window not found");
    if (op == "destroy") {
      // Answered first: the page goes away with its window.
      call.responder.Resolve(nullptr);
      window->Destroy();
      return;
    }
    if (op == "unminimize")
      window->Unminimize();
    else if (op == "minimize")
      gtk_window_minimize(window->gtk());
    else if (op == "maximize")
      gtk_window_maximize(window->gtk());
    else if (op == "unmaximize")
      gtk_window_unmaximize(window->gtk());
    else if (op == "set_focus")
      window->Focus();
    else if (op == "is_maximized")
      return call.responder.Resolve(bool(gtk_window_is_maximized(window->gtk())));
    else
      return call.responder.Reject(UnknownCommandText(call.name));
    call.responder.Resolve(nullptr);
  }
};

class ResourcesFacility : public Plugin {
 public:
  std::string_view Name() const override { return "resources"; }
  void Handle(std::string_view op, CommandCall& call) override {
    if (op != "close") return call.responder.Reject(UnknownCommandText(call.name));
    ArgReader args(call.name, call.args);
    auto rid = args.Handle("rid");
    if (!rid) return call.responder.Reject(rid.error().message);
    // The result is ignored on purpose of the protocol: closing a handle that is unknown or
    // already closed is answered as success.
    call.app->CloseResource(*rid);
    call.responder.Resolve(nullptr);
  }
};

// Answers one request for an embedded page or asset. `data` is the App registered in Build, which
// must be alive whenever WebKit calls this. Each path finishes the request once, either through
// `fail` or with the response at the end.
void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  GUri* uri = g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr);
  // The null test comes first because comparing a null char pointer with a std::string is
  // undefined; the comparison itself is by content.
  const bool own_host = uri && g_uri_get_host(uri) && g_uri_get_host(uri) == app->PageHost();
  // Copied into a string, since the parsed URI that owns the path is released on the next line.
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  auto fail = [&](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!own_host) return fail("unknown host");
  auto asset = FindAsset(app->context().assets, path);
  if (!asset) return fail("no such asset: " + path);
  auto bytes = Decompress(*asset);
  if (!bytes) return fail(bytes.error().message);

  const std::string_view type = MediaTypeFor(asset->key);
  const gsize size = bytes->size();
  // g_bytes_new copies the data, so the stream can be read after this function and its
  // decompressed buffer are gone. The stream keeps its own reference, which is why `body` can be
  // released right away.
  GBytes* body = g_bytes_new(bytes->data(), size);
  GRef<GInputStream> stream = GRef<GInputStream>::Take(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GRef<WebKitURISchemeResponse> response = GRef<WebKitURISchemeResponse>::Take(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(type).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  // The policy goes out with pages only, since the browser applies a document's policy to what
  // that document loads.
  if (IsPage(type)) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                app->context().content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The kernel separates the arguments with NUL bytes: "prog\0--x\0" gives {"prog", "--x"}. Empty
// arguments are kept, the closing NUL adds none, and an unreadable file gives an empty list.
std::vector<std::string> OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

// State that only this source file needs, which keeps the GTK and WebKit types out of the header.
// `argv` and `exe` are captured when the App is constructed.
struct App::Internals {
  GMainLoop* loop = nullptr;
  GRef<WebKitNetworkSession> session;
  WebKitWebContext* web_context = nullptr;  // the default context, never freed
  // Release callbacks by handle; an entry is removed before its callback runs.
  std::map<uint32_t, std::function<void()>> resources;
  uint32_t next_rid = 1;
  std::vector<std::unique_ptr<Plugin>> builtins;
  std::vector<std::string> argv = OwnCommandLine();
  // The installed program's path, read at start: an update puts a new file there, and a restart must
  // start that one rather than the old image that /proc/self/exe still names.
  std::string exe = [] {
    // The error_code form does not throw on a failed read; the path is then empty, and Run goes
    // straight to /proc/self/exe.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }();
  ~Internals() {
    if (loop) g_main_loop_unref(loop);
  }
};

std::string App::PageOrigin() const { return context_.page_scheme + "://" + context_.page_host; }

// The gate reads `context_`, not the moved-from parameter, and relies on `context_` being declared
// before `gate_` in the class. Plug-ins are only stored here, their Init being the caller's task;
// the built-in facilities get no Init or Shutdown call.
App::App(Context context, std::vector<std::unique_ptr<Plugin>> plugins,
         std::unordered_map<std::type_index, std::shared_ptr<void>> state, CommandHandler handler)
    : context_(std::move(context)),
      gate_(context_.capabilities),
      plugins_(std::move(plugins)),
      state_(std::move(state)),
      handler_(std::move(handler)),
      internals_(std::make_unique<Internals>()) {
  internals_->builtins.push_back(std::make_unique<AppInfoFacility>());
  internals_->builtins.push_back(std::make_unique<EventFacility>());
  internals_->builtins.push_back(std::make_unique<WindowFacility>());
  internals_->builtins.push_back(std::make_unique<ResourcesFacility>());
}

// Windows go first, while the plug-ins still exist. After Run both steps find empty containers, so
// no plug-in is shut down twice.
App::~App() {
  windows_.clear();
  Shutdown();
}

Window* App::GetWindow(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::WindowLabels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// Labels are unique: a second window with an open label is refused before anything is made. The
// returned pointer belongs to the App and is valid until the window is erased from the map.
velmora::Result<Window*> App::CreateWindow(const WindowConfig& config) {
  if (windows_.count(config.label))
    return MakeError("a window labelled \"" + config.label + "\" already exists");
  auto window = Window::Create(*this, config, internals_->web_context, internals_->session.get());
  if (!window) return window.error();
  Window* raw = window->get();
  // The window is not in the map yet, so a hook has to use the reference it is given: GetWindow
  // with this label still returns null.
  if (window_hook_) window_hook_(*raw);
  windows_.emplace(config.label, std::move(*window));
  return raw;
}

// An empty target means all windows. Naming a target narrows the choice but does not force
// delivery: that window must also listen for the event.
void App::Emit(std::string_view event, const boost::json::value& payload, std::string_view target) {
  for (const auto& [label, window] : windows_) {
    if (!target.empty() && label != target) continue;
    if (window->Listens(event)) window->Emit(event, payload);
  }
}

std::filesystem::path App::DataDir() const {
  return std::filesystem::path(g_get_user_data_dir()) / context_.identifier;
}

uint32_t App::AddResource(std::function<void()> release) {
  const uint32_t rid = internals_->next_rid++;
  internals_->resources.emplace(rid, std::move(release));
  return rid;
}

// Returns false for an unknown handle. The callback is moved out and its entry erased before it
// runs, so a release that closes the same handle again finds nothing and cannot run twice.
bool App::CloseResource(uint32_t rid) {
  auto it = internals_->resources.find(rid);
  if (it == internals_->resources.end()) return false;
  auto release = std::move(it->second);
  internals_->resources.erase(it);
  if (release) release();
  return true;
}

// Splits a name such as "plugin:window|minimize" into group "window" and operation "minimize", and
// asks the gate about "window:minimize". Names without the prefix go to the program's handler; a
// prefixed name without a bar is unknown.
void App::Route(CommandCall call, bool own_page) {
  constexpr std::string_view kPrefix = "plugin:";
  if (call.name.rfind(kPrefix, 0) != 0) {
    if (handler_ && handler_(call)) return;
    call.responder.Reject(UnknownCommandText(call.name));
    return;
  }
  const auto bar = call.name.find('|');
  if (bar == std::string::npos) return call.responder.Reject(UnknownCommandText(call.name));
  const std::string group = call.name.substr(kPrefix.size(), bar - kPrefix.size());
  const std::string op = call.name.substr(bar + 1);
  Plugin* target = nullptr;
  // The search does not stop at a match, so the last one counts: a built-in facility wins over a
  // registered plug-in of the same name.
  for (auto* list : {&plugins_, &internals_->builtins}) {
    for (auto& plugin : *list) {
      if (plugin->Name() == group) target = plugin.get();
    }
  }
  if (!target) return call.responder.Reject(UnknownCommandText(call.name));
  const std::string operation = group + ":" + op;
  const auto* url = call.args.if_contains("url");
  const auto* program = call.args.if_contains("program");
  // The url and program views point into `call.args`, so the call must not be moved before the
  // check is done. A value that is missing or not a string is passed as empty text.
  Access access{call.window, own_page, operation,
                url && url->is_string() ? std::string_view(url->get_string()) : "",
                program && program->is_string() ? std::string_view(program->get_string()) : ""};
  // Facilities and plug-ins alike are reached only past this check; a refusal is answered with the
  // gate's own message.
  if (auto allowed = gate_.Check(access); !allowed) return call.responder.Reject(allowed.error().message);
  target->Handle(op, call);
}

void App::OnWindowGone(const std::string& label) {
  // Dropped from an idle callback: the window's own signal handler is still on the stack.
  struct Gone {
    App* app;
    std::string label;
  };
  // The label is copied into the record because the window that supplied it is destroyed by the
  // erase. GLib frees the record through the last argument once the source is removed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* gone = static_cast<Gone*>(data);
        gone->app->windows_.erase(gone->label);
        // Closing the last window ends the program with exit code 0.
        if (gone->app->windows_.empty()) gone->app->Exit(0);
        return G_SOURCE_REMOVE;
      },
      new Gone{this, label}, [](gpointer data) { delete static_cast<Gone*>(data); });
}

// Creates the configured windows, blocks until the loop is stopped, then tears down and either
// returns the exit code or restarts. A window that cannot be made ends the run with 101 before the
// loop starts.
int App::Run() {
  internals_->loop = g_main_loop_new(nullptr, FALSE);
  for (const auto& config : context_.windows) {
    if (auto created = CreateWindow(config); !created) {
      std::cerr << "fatal: error while creating window \"" << config.label
                << "\": " << created.error().message << "\n";
      Shutdown();
      return 101;
    }
  }
  g_main_loop_run(internals_->loop);
  // Windows are destroyed before the plug-ins shut down, so no page is left to call a plug-in that
  // is gone.
  windows_.clear();
  Shutdown();
  if (restart_) {
    const auto& argv = internals_->argv;
    // execv wants a null-terminated array of pointers. They point into `internals_->argv`, which
    // stays untouched until the call.
    std::vector<char*> raw;
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    // The lock and the socket of the single instance are close-on-exec, so the new image takes them anew.
    if (!internals_->exe.empty()) execv(internals_->exe.c_str(), raw.data());
    // Reached only if the stored path is empty or could not be started, since a successful execv
    // does not return. It starts the running image again.
    execv("/proc/self/exe", raw.data());
    std::cerr << "fatal: restart failed: " << g_strerror(errno) << "\n";
    return 101;
  }
  return exit_code_;
}

// Returns to its caller at once; the teardown happens in Run after the loop has stopped. Without a
// loop only the code is stored.
void App::Exit(int code) {
  exit_code_ = code;
  if (internals_->loop) g_main_loop_quit(internals_->loop);
}

void App::Restart() {
  restart_ = true;
  Exit(0);
}

// Plug-ins stop in reverse order of registration, so a later one can still use an earlier one
// while it stops. Clearing the list makes a second call harmless. Resources still open are dropped
// without running their release callbacks.
void App::Shutdown() {
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->Shutdown();
  plugins_.clear();
  internals_->resources.clear();
}

AppBuilder& AppBuilder::Plugin(std::unique_ptr<framework::Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::InvokeHandler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::OnWindowCreated(WindowHook hook) {
  window_hook_ = std::move(hook);
  return *this;
}

// Moves the builder's contents into the App, so a builder serves for one build. If a later step
// fails, the App is destroyed on return, which calls Shutdown on all registered plug-ins, even
// those whose Init never ran: their Shutdown must cope with that.
velmora::Result<std::unique_ptr<App>> AppBuilder::Build(Context context) {
  // Plain pointers taken before the list is moved into the App; the plug-ins themselves stay where
  // they are on the heap.
  std::vector<framework::Plugin*> order;
  for (auto& plugin : plugins_) order.push_back(plugin.get());
  auto app =
      std::make_unique<App>(std::move(context), std::move(plugins_), std::move(state_), std::move(handler_));
  app->window_hook_ = std::move(window_hook_);
  for (auto* plugin : order) {
    // Runs before GTK, the web context and the session exist, so an Init must not create widgets
    // or windows. In return, a plug-in can end the process before a display is opened.
    if (auto ready = plugin->Init(*app); !ready) {
      return MakeError("plug-in " + std::string(plugin->Name()) + ": " + ready.error().message);
    }
  }
  // The program name is the window's class (WM_CLASS) and its application id, which desktops match to
  // the program's desktop entry and icon.
  if (!g_get_prgname()) g_set_prgname(app->context().identifier.c_str());
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets an error to show.
  if (!gtk_init_check()) return MakeError("cannot open the display");
  if (const auto& icons = app->context().icon_resource_path; !icons.empty()) {
    // Needs the default display, so it has to follow the GTK start. The default icon is then
    // looked up under the application identifier.
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                     icons.c_str());
    gtk_window_set_default_icon_name(app->context().identifier.c_str());
  }

  auto& in = *app->internals_;
  in.web_context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(in.web_context);
  const std::string& scheme = app->PageScheme();
  // Being registered as secure lets the pages use web features reserved for secure contexts; the
  // next call lets the scheme take part in cross-origin requests. Both precede the first window,
  // which is created later in Run.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // WebKit keeps this raw pointer. It stays correct when the App is returned, because only the
  // unique_ptr moves, not the object.
  webkit_web_context_register_uri_scheme(in.web_context, scheme.c_str(), ServeAsset, app.get(), nullptr);

  // One persistent session for every window: the pages' IndexedDB and local storage live under the data
  // folder named by the application identifier.
  const auto data = app->DataDir() / "webview";
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / app->context().identifier / "webview";
  in.session = GRef<WebKitNetworkSession>::Take(webkit_network_session_new(data.c_str(), cache.c_str()));
  return app;
}

}  // namespace velmora::framework
