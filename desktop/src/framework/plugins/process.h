// The process facility for pages: restart the program (granted to the main window); exit (not granted).
#pragma once

#include "framework/app.h"

namespace velmora::framework::plugins {

class ProcessFacility : public Plugin {
 public:
  std::string_view Name() const override { return "process"; }
  // restart answers first, then ends the loop and starts the program anew in the same process.
  void Handle(std::string_view operation, CommandCall& call) override;
};

}  // namespace velmora::framework::plugins
