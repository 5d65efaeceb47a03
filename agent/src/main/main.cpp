// kesto-baskool-agent: the device agent's entry.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "main/program.h"

int main(int argc, char** argv) {
  // The vector keeps argv[0], so the user's own arguments begin at index 1.
  std::vector<std::string> args(argv, argv + argc);
  return kesto::cli::Main(args, kesto::main::AgentProgram());
}
