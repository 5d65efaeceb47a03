#include "program/command_table.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>
#include <utility>

#include "framework/args.h"
#include "printing/html_print.h"
#include "printing/print_jobs.h"
#include "printing/printers.h"
#include "program/commands/agent_config_files.h"
#include "program/commands/secret_commands.h"

namespace velmora::program {

namespace {

using framework::ArgReader;
using framework::CommandCall;

const std::vector<std::string> kConfigNames = {"real", "demo"};

// Hands a body's result or failure text to the caller.
void Answer(const CommandCall& call, const velmora::Result<boost::json::value>& result) {
  if (result) {
    call.responder.Resolve(*result);
  } else {
    call.responder.Reject(result.error().message);
  }
}

// The reader has already refused anything but "real" and "demo".
commands::AgentConfigName ConfigName(const std::string& name) {
  return *commands::AgentConfigNameFromJson(name);
}

// Reads the arguments of each command in the table's order, stopping at the first that fails.
void ListPrinters(CommandCall& call) {
  boost::json::array names;
  for (auto& name : printing::ListPrinters()) names.emplace_back(name);
  call.responder.Resolve(names);
}

void PrinterInfo(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto name = args.OptionalText("printerName");
  if (!name) return call.responder.Reject(name.error().message);
  Answer(call, printing::WritePrinterInfoReply(printing::ReadPrinterInfo(*name)));
}

void PrintReady(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto& jobs = call.app->State<printing::PrintJobs>();
  auto height = args.Number("height");
  if (!height) return call.responder.Reject(height.error().message);
  // A page taller than anything or of no height cannot size a page.
  if (!printing::IsUsableHeight(*height)) {
    return call.responder.Reject("invalid args `height` for command `print_ready`: it must be finite and positive");
  }
  jobs.Ready(call.window, *height);
  call.responder.Resolve(nullptr);
}

void SecretGet(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto key = args.Text("key");
  if (!key) return call.responder.Reject(key.error().message);
  Answer(call, commands::GetSecret(*key));
}

void SecretSet(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto key = args.Text("key");
  if (!key) return call.responder.Reject(key.error().message);
  auto value = args.OptionalText("value");
  if (!value) return call.responder.Reject(value.error().message);
  Answer(call, commands::SetSecret(*key, *value));
}

void AgentConfigRead(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto name = args.OneOf("name", kConfigNames);
  if (!name) return call.responder.Reject(name.error().message);
  Answer(call, commands::ReadAgentConfig(call.app->DataDir(), ConfigName(*name)));
}

void AgentConfigWrite(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto name = args.OneOf("name", kConfigNames);
  if (!name) return call.responder.Reject(name.error().message);
  auto json = args.Text("json");
  if (!json) return call.responder.Reject(json.error().message);
  Answer(call, commands::WriteAgentConfig(call.app->DataDir(), ConfigName(*name), *json));
}

void AgentConfigRemove(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto name = args.OneOf("name", kConfigNames);
  if (!name) return call.responder.Reject(name.error().message);
  Answer(call, commands::RemoveAgentConfig(call.app->DataDir(), ConfigName(*name)));
}

void PrintRawTask(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto printer = args.OptionalText("printerName");
  if (!printer) return call.responder.Reject(printer.error().message);
  auto data = args.Bytes("data");
  if (!data) return call.responder.Reject(data.error().message);
  // The spooler can block (a network printer), so the name and the job are settled on a worker, which
  // answers through the responder.
  std::thread([printer = std::move(*printer), bytes = std::move(*data), responder = call.responder] {
    auto name = printing::ResolvePrinterName(printer);
    if (!name) return responder.Reject(name.error().message);
    auto printed = printing::PrintRawJob(*name, bytes);
    if (!printed) return responder.Reject(printed.error().message);
    responder.Resolve(nullptr);
  }).detach();
}

void PrintHtmlTask(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto& jobs = call.app->State<printing::PrintJobs>();
  auto html = args.Text("html");
  if (!html) return call.responder.Reject(html.error().message);
  auto printer = args.OptionalText("printerName");
  if (!printer) return call.responder.Reject(printer.error().message);
  auto width = args.Number("widthMm");
  if (!width) return call.responder.Reject(width.error().message);
  if (!printing::IsUsableWidth(*width)) {
    return call.responder.Reject("invalid args `widthMm` for command `print_html`: it must be finite and positive");
  }
  auto dialog = args.OptionalFlag("dialog");
  if (!dialog) return call.responder.Reject(dialog.error().message);
  // The dialog opens over the window that asked for it.
  std::optional<std::string> dialog_over;
  if (*dialog) dialog_over = call.window;
  printing::PrintHtml(*call.app, jobs, std::move(*html), std::move(*printer), *width, std::move(dialog_over),
                      call.responder);
}

// Moves the call into a task on the main loop and returns at once; the task answers when its body ends.
// Moved, not copied: the arguments of a raw receipt are a parsed tree of megabytes.
void Spawn(CommandCall& call, void (*body)(CommandCall&)) {
  struct Task {
    CommandCall call;
    void (*body)(CommandCall&);
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* task = static_cast<Task*>(data);
        task->body(task->call);
        return G_SOURCE_REMOVE;
      },
      new Task{std::move(call), body}, [](gpointer data) { delete static_cast<Task*>(data); });
}

struct Entry {
  std::string_view name;
  void (*body)(CommandCall&);
  bool spawned;
};

constexpr std::array<Entry, 10> kTable{{
    {"print_raw", PrintRawTask, true},
    {"print_html", PrintHtmlTask, true},
    {"secret_get", SecretGet, false},
    {"secret_set", SecretSet, false},
    {"print_ready", PrintReady, false},
    {"printer_info", PrinterInfo, false},
    {"list_printers", ListPrinters, false},
    {"agent_config_read", AgentConfigRead, false},
    {"agent_config_write", AgentConfigWrite, false},
    {"agent_config_remove", AgentConfigRemove, false},
}};

// The table's entry of a command, or null for a name it does not hold.
const Entry* FindCommand(std::string_view name) {
  const auto it =
      std::find_if(kTable.begin(), kTable.end(), [name](const Entry& e) { return e.name == name; });
  return it == kTable.end() ? nullptr : &*it;
}

}  // namespace

bool DispatchCommand(CommandCall& call) {
  const Entry* entry = FindCommand(call.name);
  if (!entry) return false;
  if (entry->spawned) {
    Spawn(call, entry->body);
  } else {
    entry->body(call);
  }
  return true;
}

}  // namespace velmora::program
