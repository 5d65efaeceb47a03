/*
 * Answers a page's restart and exit commands, resolving the call before the program is told to
 * stop, and rejects other operations.
 */
#include "framework/plugins/process.h"

#include <glib.h>

#include "framework/args.h"

namespace velmora::framework::plugins {

void ProcessFacility::Handle(std::string_view op, CommandCall& call) {
  if (op == "restart") {
    call.responder.Resolve(nullptr);
    // Restart waits for an idle turn of the main loop, so this handler has returned before it
    // runs.
    g_idle_add(
        [](gpointer app) -> gboolean {
          static_cast<App*>(app)->Restart();
          return G_SOURCE_REMOVE;
        },
        call.app);
    return;
  }
  if (op == "exit") {
    ArgReader args(call.name, call.args);
    auto code = args.Handle("code");
    call.responder.Resolve(nullptr);
    // A missing or unreadable code, or one above 255 such as 300, becomes 1.
    call.app->Exit(code && *code <= 255 ? static_cast<int>(*code) : 1);
    return;
  }
  call.responder.Reject(UnknownCommandText(call.name));
}

}  // namespace velmora::framework::plugins
