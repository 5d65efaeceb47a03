// The updater plug-in: reads its settings (feed endpoints, verification key, install mode) from the
// context at build time. "check" reads the feed over https and answers the newer version it offers for
// this platform (or null); "download_and_install" downloads that version's package over https, checks
// its minisign signature with the context's key before anything is unpacked, and puts the package in
// place of the installed program (see update_package.h). Restarting is the process facility's. At its
// start it removes the staging folders that installs cut off by the program's stop left beside it.
// Thread: main thread; the signature check and the file work run on a worker.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/gobj.h"
#include "framework/plugins/minisign.h"
#include "framework/plugins/update_feed.h"

namespace velmora::framework::plugins {

// The longest a feed request or a package download may take, redirects included.
inline constexpr std::chrono::milliseconds kUpdateRequestLimit{600000};
// The largest feed read.
inline constexpr size_t kMaxFeedBytes = size_t{1} << 20;

struct UpdaterOptions {
  // The installed main executable that a package replaces; empty: the running program's.
  std::filesystem::path program;
  // A PEM certificate trusted beside the system's store (test builds give one; releases never do).
  std::string trust_anchor_file;
  std::chrono::milliseconds limit = kUpdateRequestLimit;
  // Reach loopback hosts only (test builds: their suites talk to nothing else, whatever the built-in feed).
  bool loopback_only = false;
};

class Updater : public Plugin {
 public:
  explicit Updater(UpdaterOptions options = {});
  ~Updater() override;
  std::string_view Name() const override { return "updater"; }
  // Fails when the context has no usable "updater" settings (endpoints, a minisign public key).
  velmora::Result<void> Init(App& app) override;
  void Handle(std::string_view operation, CommandCall& call) override;
  void Shutdown() override;

  struct Get;

 private:
  void Check(CommandCall& call);
  void CheckEndpoint(size_t index, Responder responder);
  void DownloadAndInstall(CommandCall& call);

  UpdaterOptions options_;
  App* app_ = nullptr;
  std::vector<std::string> endpoints_;
  MinisignKey key_;
  GRef<SoupSession> session_;
  GRef<GTlsCertificate> anchor_;
  GRef<GCancellable> cancellable_;
  std::map<uint32_t, std::shared_ptr<const FeedUpdate>> updates_;
  std::shared_ptr<std::atomic<bool>> installing_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::framework::plugins
