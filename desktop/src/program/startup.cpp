#include "program/startup.h"

#include <glib.h>

#include <pthread.h>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "framework/plugins/child_process.h"
#include "framework/plugins/http.h"
#include "framework/plugins/process.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/updater.h"
#include "framework/window.h"
#include "printing/app_fonts.h"
#include "printing/print_jobs.h"
#include "program/app_context.h"
#include "program/command_table.h"

namespace velmora::program {

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

#ifdef KESTO_DESKTOP_TEST_HOOKS
// The probe scripts of test builds: one for the main window, one for the print windows.
constexpr const char* kProbeVariable = "VELMORA_TEST_PROBE";
constexpr const char* kPrintProbeVariable = "VELMORA_TEST_PRINT_PROBE";
#endif

[[noreturn]] void Fatal(const std::string& text) {
  std::cerr << text << "\n";
  std::exit(101);
}

struct ContextJob {
  std::optional<framework::Context> context;
  bool failed = false;
};

void* ContextThread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = ContextThreadBody();
  } catch (const std::exception& e) {
    std::cerr << "failed to create the generated application context: " << e.what() << "\n";
    job->failed = true;
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it; the main thread never builds it.
framework::Context BuildContextOnThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, ContextThread, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) Fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) Fatal("failed to create the generated application context");
  return std::move(*job.context);
}

}  // namespace

// The native HTTP limit; test builds take a shorter one from VELMORA_TEST_HTTP_LIMIT_MS, so a test of
// a server that never answers does not wait a whole minute.
static std::chrono::milliseconds HttpLimit() {
#ifdef KESTO_DESKTOP_TEST_HOOKS
  if (const char* text = g_getenv("VELMORA_TEST_HTTP_LIMIT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end && *end == '\0' && ms > 0 && ms <= framework::plugins::kDefaultRequestLimit.count()) {
      return std::chrono::milliseconds(ms);
    }
  }
#endif
  return framework::plugins::kDefaultRequestLimit;
}

// The updater's options; test builds reach loopback hosts only (the suites run the program for long
// enough to check the built-in feed) and take an extra trust anchor for the feed's https from
// VELMORA_TEST_TLS_ANCHOR (a PEM certificate file). Release builds trust the system's store alone.
static framework::plugins::UpdaterOptions UpdaterOptions() {
  framework::plugins::UpdaterOptions options;
#ifdef KESTO_DESKTOP_TEST_HOOKS
  options.loopback_only = true;
  if (const char* anchor = g_getenv("VELMORA_TEST_TLS_ANCHOR")) options.trust_anchor_file = anchor;
#endif
  return options;
}

// Test builds read the updater's settings (feed endpoints, public key) from the JSON file named by
// VELMORA_TEST_UPDATER_SETTINGS, so a test points the program at its own feed and throwaway key.
static void TestUpdaterSettings(framework::Context& context) {
#ifdef KESTO_DESKTOP_TEST_HOOKS
  const char* file = g_getenv("VELMORA_TEST_UPDATER_SETTINGS");
  if (!file) return;
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file, &text, &size, nullptr)) Fatal(std::string("cannot read ") + file);
  boost::system::error_code ec;
  boost::json::value settings = boost::json::parse(std::string_view(text, size), ec);
  g_free(text);
  if (ec || !settings.is_object()) Fatal(std::string("not a JSON object: ") + file);
  context.plugin_settings["updater"] = std::move(settings);
#else
  (void)context;
#endif
}

// Test builds: the script named by VELMORA_TEST_PROBE runs in the main window after every page load, and
// the one named by VELMORA_TEST_PRINT_PROBE in every print window.
static framework::WindowHook TestProbes() {
#ifdef KESTO_DESKTOP_TEST_HOOKS
  return [](framework::Window& window) {
    const std::string& label = window.label();
    const char* probe = g_getenv(label == "main" ? kProbeVariable : kPrintProbeVariable);
    if (!probe || (label != "main" && label.rfind("print-", 0) != 0)) return;
    std::ifstream in(probe);
    std::stringstream text;
    text << in.rdbuf();
    window.AddLoadFinishedHook([script = text.str()](framework::Window& w) { w.Evaluate(script); });
  };
#else
  return {};
#endif
}

// Test builds: with a print probe, a hidden print-labelled window opens beside the main window, for
// probes of what such a window may use.
static void TestPrintWindow(framework::Context& context) {
#ifdef KESTO_DESKTOP_TEST_HOOKS
  if (!g_getenv(kPrintProbeVariable)) return;
  framework::WindowConfig print;
  print.label = "print-0";
  print.page = "print-host.html";
  print.visible = false;
  print.focused = false;
  context.windows.push_back(print);
#else
  (void)context;
#endif
}

framework::Context ContextThreadBody() { return BuildAppContext(); }

void OnSecondInstance(framework::App& app, const std::vector<std::string>&, const std::string&) {
  framework::Window* main = app.GetWindow("main");
  if (!main) return;
  main->Unminimize();
  main->Focus();
}

void RunApp() {
  framework::AppBuilder builder;
  builder.Plugin(std::make_unique<framework::plugins::SingleInstance>(OnSecondInstance))
      .Plugin(std::make_unique<framework::plugins::Updater>(UpdaterOptions()))
      .Plugin(std::make_unique<framework::plugins::ProcessFacility>())
      .Plugin(std::make_unique<framework::plugins::HttpFacility>(HttpLimit()))
      .Plugin(std::make_unique<framework::plugins::ChildProcesses>());
  builder.Manage(std::make_shared<printing::PrintJobs>());
  builder.InvokeHandler(DispatchCommand);
  builder.OnWindowCreated(TestProbes());
  framework::Context context = BuildContextOnThread();
  TestUpdaterSettings(context);
  TestPrintWindow(context);
  auto app = builder.Build(std::move(context));
  if (!app) Fatal("error while running application: " + app.error().message);
  // Before the first window, so every web process gets the bundled fonts. Pages still render without
  // them, in a fallback font.
  const auto fonts = std::filesystem::path(g_get_user_cache_dir()) / (*app)->context().identifier / "fonts";
  if (auto registered = printing::RegisterAppFonts((*app)->context().assets, fonts); !registered) {
    std::cerr << "the bundled fonts are not available: " << registered.error().message << "\n";
  }
  const int code = (*app)->Run();
  app->reset();
  std::exit(code);
}

}  // namespace velmora::program
