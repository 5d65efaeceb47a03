// kesto-baskool-agent: the device agent's entry. Composition root: the components and simulators
// that this program carries are chosen here.
#include <string>
#include <vector>

#include "main/cli.h"
#include "main/plate_readers.h"
#include "simrun/simrun.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kesto::agentmain::Program program;
  program.components.new_poller = kesto::agentmain::NewPollerReader;
  program.components.new_push_server = kesto::agentmain::NewPushReader;
  program.simulators["sim-scale"] = [](const kesto::base::ContextPtr& ctx,
                                       const std::vector<std::string>& a) {
    return kesto::simrun::Scale(ctx, a);
  };
  program.simulators["sim-plate"] = [](const kesto::base::ContextPtr& ctx,
                                       const std::vector<std::string>& a) {
    return kesto::simrun::Plate(ctx, a);
  };
  return kesto::agentmain::Main(args, program);
}
