// The application: builder, plug-ins, managed state, windows by label, the command bridge's routing and
// the event loop. One App per process; it owns the Context from build time on.
// Thread: every member is for the GTK main thread unless it says otherwise.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/args.h"
#include "framework/context.h"
#include "framework/permissions.h"
#include "framework/responder.h"
#include "framework/result.h"

namespace velmora::framework {

class App;
class Window;

// One call from a page, as the bridge delivers it.
struct CommandCall {
  std::string name;
  CallArgs args;
  std::string window;  // label of the window whose web view posted the call
  App* app = nullptr;
  Responder responder;
};

// The program's handler for its own commands; returns false for a name it does not handle, leaving the
// responder to the framework.
using CommandHandler = std::function<bool(CommandCall&)>;

// The program's look at each window the App creates, right after its page started loading (the program
// adds load hooks there).
using WindowHook = std::function<void(Window&)>;

// A facility offered to pages under "plugin:<Name()>|<operation>". Calls reach Handle only after the
// permission gate allowed them.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view Name() const = 0;
  // Runs at build time, in registration order. A failure stops the build.
  virtual velmora::Result<void> Init(App& app) {
    (void)app;
    return {};
  }
  // Handles one allowed operation; answers through call.responder (now or later).
  virtual void Handle(std::string_view operation, CommandCall& call) = 0;
  // Called once when the event loop has ended, before the process exits.
  virtual void Shutdown() {}
};

class App {
 public:
  App(Context context, std::vector<std::unique_ptr<Plugin>> plugins,
      std::unordered_map<std::type_index, std::shared_ptr<void>> state, CommandHandler handler);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }

  // Managed state registered at build time; a type never registered is a programming error.
  template <class T>
  T& State() const {
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) {
      std::cerr << "fatal: state of type " << typeid(T).name() << " is not managed\n";
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

  // The window with this label, or null.
  Window* GetWindow(std::string_view label) const;
  // Creates a window from its configuration and loads its page; fails when the web view cannot be made.
  velmora::Result<Window*> CreateWindow(const WindowConfig& config);
  // Labels of the open windows.
  std::vector<std::string> WindowLabels() const;

  // Emits an event to every window that listens for it, or to one window when `target` is given.
  void Emit(std::string_view event, const boost::json::value& payload, std::string_view target = {});

  // The per-user local data folder of the application: the XDG data folder joined with the identifier.
  std::filesystem::path DataDir() const;

  // Runs the event loop: creates the configured windows and returns the exit code when the loop ends.
  int Run();
  // Ends the event loop with this code.
  void Exit(int code);
  // Replaces the process with a fresh start of the same executable, after the plug-ins shut down.
  void Restart();

  // Routes one call from a window's bridge: plug-in calls pass the permission gate, the rest go to the
  // program's handler; an unhandled name is answered with the unknown-command text.
  void Route(CommandCall call, bool own_page);

  // The origin under which the embedded pages are served, such as "velmora://app.localhost", and its
  // two parts, as the context gives them.
  std::string PageOrigin() const;
  const std::string& PageScheme() const { return context_.page_scheme; }
  const std::string& PageHost() const { return context_.page_host; }

  // Resources that pages hold by id (a native HTTP response): registered with their release, closed by
  // the page through "plugin:resources|close" or when the plug-in is done with them.
  uint32_t AddResource(std::function<void()> release);
  bool CloseResource(uint32_t rid);

  // For the windows: called when a window's toplevel is gone.
  void OnWindowGone(const std::string& label);

  struct Internals;
  friend class AppBuilder;

 private:
  void Shutdown();

  Context context_;
  PermissionGate gate_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler handler_;
  WindowHook window_hook_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<Internals> internals_;
  int exit_code_ = 0;
  bool restart_ = false;
};

// Collects the plug-ins, managed state, the command handler and the context, then builds the App.
class AppBuilder {
 public:
  AppBuilder& Plugin(std::unique_ptr<framework::Plugin> plugin);
  // Registers managed state by its type; a second value of the same type stops the program.
  template <class T>
  AppBuilder& Manage(std::shared_ptr<T> value) {
    auto [it, inserted] = state_.emplace(std::type_index(typeid(T)), std::move(value));
    (void)it;
    if (!inserted) {
      std::cerr << "fatal: state of type " << typeid(T).name() << " is already managed\n";
      std::abort();
    }
    return *this;
  }
  AppBuilder& InvokeHandler(CommandHandler handler);
  // Runs for every window created from then on, the configured ones included.
  AppBuilder& OnWindowCreated(WindowHook hook);
  // Initialises GTK, the plug-ins in registration order and the web context. A plug-in may end the
  // process here (the single instance does on a second start).
  velmora::Result<std::unique_ptr<App>> Build(Context context);

 private:
  std::vector<std::unique_ptr<framework::Plugin>> plugins_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler handler_;
  WindowHook window_hook_;
};

}  // namespace velmora::framework
