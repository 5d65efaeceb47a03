// kesto-baskool-agent-fake-services: the agent program for tests. It is the shipped program but for its
// service manager, which is the fake one (its folder in KESTO_FAKE_SERVICE_DIR) when
// KESTO_SERVICE_MANAGER is "fake", else systemd.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "main/program.h"
#include "support/fake_service_manager.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kesto::cli::Program program = kesto::main::AgentProgram();
  program.new_service_manager = []() -> std::unique_ptr<kesto::service::ServiceManager> {
    const char* kind = std::getenv("KESTO_SERVICE_MANAGER");
    if (kind != nullptr && std::string_view(kind) == "fake") {
      const char* dir = std::getenv("KESTO_FAKE_SERVICE_DIR");
      return kesto::testing::NewFakeServiceManager(dir != nullptr ? dir : "");
    }
    return kesto::service::NewServiceManager();
  };
  return kesto::cli::Main(args, program);
}
