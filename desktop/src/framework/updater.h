// The updater plug-in: reads its settings (feed endpoints, verification key, install mode) from the
// context at build time. Checking and installing are not part of this build yet and answer so.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace velmora::framework {

class Updater : public Plugin {
 public:
  std::string_view Name() const override { return "updater"; }
  // Fails when the context has no usable "updater" settings.
  velmora::Result<void> Init(App& app) override;
  void Handle(std::string_view operation, CommandCall& call) override;

 private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
};

}  // namespace velmora::framework
