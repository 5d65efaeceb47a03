// Child processes for pages ("shell"): spawn a program with an argument list and no shell, standard
// output and standard error delivered to the page line by line, the exit delivered only after both have
// been read to the end, kill and writing to standard input. Children die with the program.
// Only the program named in the window's scope may start (the gate checks it; this resolves it to the
// executable beside the program). Thread: main thread.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <memory>

#include "framework/app.h"
#include "framework/gobj.h"

namespace velmora::framework::plugins {

// The folder of the running executable.
std::filesystem::path ExecutableDir();

class ChildProcesses : public Plugin {
 public:
  ChildProcesses();
  ~ChildProcesses() override;
  std::string_view Name() const override { return "shell"; }
  void Handle(std::string_view operation, CommandCall& call) override;
  // Kills every child still running.
  void Shutdown() override;

  struct Child;

 private:
  void Spawn(CommandCall& call);
  App* app_ = nullptr;
  std::map<std::string, std::shared_ptr<Child>> children_;  // by handle, as text
  int64_t next_id_ = 1;
};

}  // namespace velmora::framework::plugins
