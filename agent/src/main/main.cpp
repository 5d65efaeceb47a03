// kesto-baskool-agent: the device agent's entry. Composition root: the components and simulators
// that this program carries are chosen here.
#include <string>
#include <vector>

#include "main/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kesto::agentmain::Program program;
  return kesto::agentmain::Main(args, program);
}
