// Single-instance start: the first instance holds a lock file and listens on a local socket; a later
// start finds the lock taken, hands its working directory and arguments over through the socket and ends
// with exit code 0. Both descriptors are close-on-exec, so a child that outlives the program holds
// neither; the running instance accepts hand-overs only from its own user.
#pragma once

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/args.h"
#include "framework/gobj.h"
#include "framework/result.h"

namespace velmora::framework::plugins {

// Where the lock and the socket live: $XDG_RUNTIME_DIR, else a 0700 folder of our own under /tmp.
velmora::Result<std::filesystem::path> InstanceDir(const std::string& identifier);

enum class HandOverResult { kDelivered, kNoListener, kNotTaken };

// The second start's side: looks for the listener up to `looks` times, `interval` apart, sends the
// message and waits up to `wait` for the running instance to take it.
HandOverResult HandOver(const std::filesystem::path& socket_path, const std::string& cwd,
                        const std::vector<std::string>& args, int looks = 40,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(25),
                        std::chrono::milliseconds wait = std::chrono::milliseconds(10000));

class SingleInstance : public Plugin {
 public:
  using Callback =
      std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;
  explicit SingleInstance(Callback callback);
  ~SingleInstance() override;

  std::string_view Name() const override { return "single-instance"; }
  // Takes the lock and starts listening; on a second start hands over and ends the process with 0.
  velmora::Result<void> Init(App& app) override;
  void Handle(std::string_view operation, CommandCall& call) override;
  void Shutdown() override;

 private:
  static gboolean OnAccept(gint fd, GIOCondition condition, gpointer self);
  void Close();

  Callback callback_;
  App* app_ = nullptr;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  guint watch_ = 0;
  std::filesystem::path socket_path_;
};

}  // namespace velmora::framework::plugins
