/*
 * Copies the endpoint list and key from the plugin settings into members during Init, which fails
 * unless both end up non-empty; every command is then rejected with its name in the message.
 */
#include "framework/updater.h"

namespace velmora::framework {

velmora::Result<void> Updater::Init(App& app) {
  const auto* settings = app.context().plugin_settings.if_contains("updater");
  if (!settings || !settings->is_object()) return velmora::MakeError("no updater settings");
  if (const auto* list = settings->as_object().if_contains("endpoints"); list && list->is_array()) {
    for (const auto& url : list->get_array()) {
      // Entries that are not strings are skipped silently, so a list of numbers fails below like
      // an empty one.
      if (url.is_string()) endpoints_.emplace_back(url.get_string());
    }
  }
  if (const auto* key = settings->as_object().if_contains("pubkey"); key && key->is_string()) {
    pubkey_ = key->get_string();
  }
  if (endpoints_.empty() || pubkey_.empty())
    return velmora::MakeError("updater settings lack endpoints or pubkey");
  return {};
}

void Updater::Handle(std::string_view op, CommandCall& call) {
  call.responder.Reject("updater " + std::string(op) + " is not available in this build yet");
}

}  // namespace velmora::framework
