// `make bench-update`: the updater plug-in's answer to installing a signed package of many one-byte files
// (5,000, then 20,000: the most a package may hold), served by a loopback https server, timed from the
// call to the answer; with the time per file for each, which stays flat, and the process's peak memory.
#include <glib.h>
#include <sys/resource.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>

#include "framework/plugins/update_package.h"
#include "framework/plugins/updater.h"
#include "updater/update_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::testing;
using namespace std::chrono_literals;

// Shared between Call, which waits on `done`, and the responder's callback, which fills it in.
// When `ok` is false, `body` holds the error text instead of the result.
struct Answer {
  bool done = false;
  bool ok = false;
  std::string body;
};

// Sends one command through App::Route as window "main" and turns the default main context until
// the responder has run, so an answer given later from a main-loop source looks like a plain
// return value. The wait has no time limit: the command has to be answered.
Answer Call(framework::App& app, const std::string& name, boost::json::object args = {}) {
  // Held jointly by this frame and the callback, so the record outlives whichever of the two goes
  // first.
  auto answer = std::make_shared<Answer>();
  framework::CommandCall call;
  call.name = name;
  call.args = framework::CallArgs(std::move(args));
  call.window = "main";
  call.app = &app;
  call.responder = framework::Responder([answer](bool ok, const std::string& body) {
    answer->done = true;
    answer->ok = ok;
    answer->body = body;
  });
  app.Route(std::move(call), true);
  while (!answer->done) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

// Installs a package of the program and `files` one-byte files; the seconds to the answer, or -1.
double TimeInstall(const fs::path& scratch, size_t files) {
  // The program's own entry comes first, so a run with 5,000 files packs 5,001 entries.
  std::string tar = TarEntry("velmora-baskool", '0', "new program");
  for (size_t i = 0; i < files; ++i) {
    char name[64];
    // Zero-padded to five digits: index 7 becomes chunk-00007.js, so the names are all different
    // and equally long.
    std::snprintf(name, sizeof name, "share/velmora-pages/assets/chunk-%05zu.js", i);
    tar += TarEntry(name, '0', "x");
  }
  const fs::path folder = scratch / ("run-" + std::to_string(files));
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  WriteFile(bin / "velmora-baskool", "old program");
  const std::string package = Gzip(folder, tar + kTarEnd);
  // The signature is made over the compressed package, the same bytes the server hands out, so the
  // package must not change after this.
  MinisignPair keys(folder / "keys");
  LoopbackCertificate certificate(folder);
  HttpsServer server(certificate);
  boost::json::object feed{
      {"version", "0.2.0"},
      {"platforms", boost::json::object{{framework::plugins::UpdatePlatformKey(),
                                         boost::json::object{{"url", server.Url("/p.tar.gz")},
                                                             {"signature", Base64(keys.Sign(package))}}}}}};
  server.Set("/latest.json", {200, boost::json::serialize(feed), -1});
  server.Set("/p.tar.gz", {200, package, -1});

  framework::Context context;
  context.version = "0.1.0";
  context.plugin_settings["updater"] = boost::json::object{
      {"endpoints", boost::json::array{boost::json::string(server.Url("/latest.json"))}},
      {"pubkey", Base64(keys.PublicKey())},
  };
  framework::Capability main;
  main.window = "main";
  // Route asks the gate about "group:operation", so "plugin:updater|check" needs "updater:check"
  // here.
  main.operations = {"updater:check", "updater:download_and_install"};
  context.capabilities.push_back(main);
  framework::plugins::UpdaterOptions options;
  options.program = bin / "velmora-baskool";
  options.trust_anchor_file = certificate.cert.string();
  options.loopback_only = true;
  auto updater = std::make_unique<framework::plugins::Updater>(options);
  // Ownership moves into the App below; this pointer stays good for Init, which the App
  // constructor does not call and AppBuilder::Build normally would.
  auto* raw = updater.get();
  std::vector<std::unique_ptr<framework::Plugin>> plugins;
  plugins.push_back(std::move(updater));
  framework::App app(std::move(context), std::move(plugins),
                     std::unordered_map<std::type_index, std::shared_ptr<void>>{}, nullptr);
  if (auto ready = raw->Init(app); !ready) {
    std::fprintf(stderr, "updater: %s\n", ready.error().message.c_str());
    return -1;
  }
  const Answer check = Call(app, "plugin:updater|check");
  if (!check.ok) {
    std::fprintf(stderr, "check: %s\n", check.body.c_str());
    return -1;
  }
  // The check's answer carries the handle by which the install call names the update.
  const auto rid = boost::json::parse(check.body).as_object().at("rid");
  // Started after the check, so building the package and fetching the feed are not in the measured
  // time.
  const auto started = std::chrono::steady_clock::now();
  const Answer install = Call(app, "plugin:updater|download_and_install", {{"rid", rid}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A positive answer alone is not enough: the file on disk must hold the package's program, or
  // the run counts as failed.
  if (!install.ok || ReadFile(bin / "velmora-baskool") != "new program") {
    std::fprintf(stderr, "install: %s\n", install.body.c_str());
    return -1;
  }
  // Seconds are scaled to microseconds before the division: 2 s for 5,000 files prints as 400.0 us
  // a file.
  std::printf("%6zu files (package %7zu bytes): answered in %6.2f s, %5.1f us a file\n", files, package.size(),
              seconds, seconds * 1e6 / static_cast<double>(files));
  return seconds;
}

}  // namespace

int main() {
  TempDir dir;
  // One below the limit, because TimeInstall adds the program itself as a further entry.
  for (size_t files : {size_t{5000}, framework::plugins::kMaxPackageEntries - 1}) {
    if (TimeInstall(dir.path(), files) < 0) return 1;
  }
  // Linux gives ru_maxrss in KiB, hence the division by 1024. The peak covers both runs and the
  // building of the packages, not the install alone.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory of the process: %.0f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
