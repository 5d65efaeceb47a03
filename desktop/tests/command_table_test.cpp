/*
 * Sends commands through an App without windows and compares the answers, which covers finding a
 * command by name, reading its arguments and the wording of failures. MakeApp builds the App with
 * PrintJobs as its one piece of state, and Call routes a command, then runs the default GLib
 * context until the responder fires or time runs out. The printing rows rely on environment
 * variables that are set before the tests start. The last test looks into PrintJobs directly to
 * see which waiter a print_ready call reaches.
 */
#include "program/command_table.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>
#include <vector>

#include "printing/print_jobs.h"
#include "program/app_context.h"

namespace velmora::program {
namespace {

// While given is false no answer has come, and ok and body mean nothing. Tests check it first,
// because a call that timed out would otherwise look like a failure with an empty text.
struct Answer {
  bool given = false;
  bool ok = false;
  std::string body;
};

// An App without windows or GTK: the dispatcher and the framework's routing are all a call goes through.
std::unique_ptr<framework::App> MakeApp() {
  // State is found by type. The value is a shared_ptr<void> that cannot be checked later, so the
  // key must be the typeid of exactly the type that State<printing::PrintJobs>() asks for.
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  state.emplace(std::type_index(typeid(printing::PrintJobs)), std::make_shared<printing::PrintJobs>());
  // The plugin list is empty, so a name such as plugin:nothing|x has no owner and must end as not
  // found.
  return std::make_unique<framework::App>(BuildAppContext(),
                                          std::vector<std::unique_ptr<framework::Plugin>>{}, std::move(state),
                                          DispatchCommand);
}

// Runs one command to its answer on the calling thread. The loop is turned here instead of waiting
// on a lock or sleeping, because tasks posted to it would then never run and their commands never
// answer.
Answer Call(framework::App& app, const std::string& name, const std::string& args,
            const std::string& window) {
  Answer answer;
  framework::CommandCall call;
  call.name = name;
  // The text must be a JSON object, "{}" for no arguments; as_object throws for other kinds.
  call.args = boost::json::parse(args).as_object();
  call.window = window;
  call.app = &app;
  call.responder = framework::Responder([&answer](bool ok, const std::string& body) {
    answer = {true, ok, body};
  });
  // The call is moved away and must not be used after this. If the answer is already given when
  // Route returns, the loop below is not entered.
  app.Route(std::move(call), true);
  // Spawned commands answer from a task on the loop or a worker; bounded, never a hang.
  bool late = false;
  // The timer also wakes the loop: g_main_context_iteration blocks until some source is ready, so
  // without one the late flag would never be looked at again.
  const guint timer = g_timeout_add(10000, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!answer.given && !late) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired has already removed itself, and removing it again would draw a GLib
  // critical message. One that has not fired must go now, since it points at the local late.
  if (!late) g_source_remove(timer);
  return answer;
}

struct DispatchCase {
  std::string name;
  std::string command;
  std::string args;
  bool ok;
  std::string body;  // JSON text of the result, or the failure text
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const DispatchCase& row, std::ostream* os) { *os << row.name; }

// The credential and configuration-file bodies are tested beside their own code; only their arguments
// and routing are tested here.

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, AnswersEveryCallOnce) {
  // Each row gets its own App, so no waiter or other state passes from one row to the next.
  auto app = MakeApp();
  const auto& c = GetParam();
  Answer answer = Call(*app, c.command, c.args, "main");
  ASSERT_TRUE(answer.given);
  EXPECT_EQ(answer.ok, c.ok);
  EXPECT_EQ(answer.body, c.body);
}

// No spooler answers here, so the printing bodies take their paths for an unreachable one.
const bool kNoSpooler = [] {
  // This runs while the globals are initialised, before main starts the tests, so no printing call
  // can come first. CUPS takes its server from CUPS_SERVER and a default printer from LPDEST or
  // PRINTER; a value left in either would spoil the rows that expect no default printer.
  setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  unsetenv("PRINTER");
  unsetenv("LPDEST");
  return true;
}();
std::string BadArgs(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}
// The command and key appear twice, in the frame and in the reason: Missing("key", "secret_get")
// ends in "command secret_get missing required key key".
std::string Missing(const std::string& key, const std::string& command) {
  return BadArgs(key, command, "command " + command + " missing required key " + key);
}

// Rows with two bad arguments fix the reading order: print_raw reports printerName before the
// missing data, and print_html the missing html before the wrong widthMm. An absent, null or empty
// printer name asks for the default printer, and " P " is trimmed to P. list_printers answers an
// empty list when the spooler is unreachable, where the other printing commands fail. secret_del
// has ten characters, like secret_get and secret_set, so a match by length alone would show.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::ValuesIn(std::vector<DispatchCase>{
        {"list_printers", "list_printers", "{}", true, "[]"},
        {"printer_info_without_name", "printer_info", "{}", false, "no default printer"},
        {"printer_info_null_name", "printer_info", R"({"printerName":null})", false, "no default printer"},
        {"printer_info_empty_name", "printer_info", R"({"printerName":""})", false, "no default printer"},
        {"printer_info_named", "printer_info", R"({"printerName":" P "})", false, "printer «P» not found"},
        {"printer_info_wrong_kind", "printer_info", R"({"printerName":3})", false,
         BadArgs("printerName", "printer_info", "invalid type: integer `3`, expected a string or null")},
        {"print_raw_task", "print_raw", R"({"data":[27,64]})", false, "no default printer"},
        {"print_raw_missing_data", "print_raw", R"({"printerName":"P"})", false,
         Missing("data", "print_raw")},
        {"print_raw_bad_printer_first", "print_raw", R"({"printerName":1})", false,
         BadArgs("printerName", "print_raw", "invalid type: integer `1`, expected a string or null")},
        {"print_html_zero_width", "print_html", R"({"html":"<p>","widthMm":0})", false,
         "invalid args `widthMm` for command `print_html`: it must be finite and positive"},
        {"print_html_negative_width", "print_html", R"({"html":"<p>","widthMm":-72})", false,
         "invalid args `widthMm` for command `print_html`: it must be finite and positive"},
        {"print_html_reads_in_order", "print_html", R"({"widthMm":"x"})", false,
         Missing("html", "print_html")},
        {"print_html_missing_width", "print_html", R"({"html":"<p>"})", false,
         Missing("widthMm", "print_html")},
        {"print_html_bad_dialog", "print_html", R"({"html":"<p>","widthMm":72,"dialog":"yes"})", false,
         BadArgs("dialog", "print_html", "invalid type: string \"yes\", expected a boolean or null")},
        {"print_ready_from_main", "print_ready", R"({"height":120})", true, "null"},
        {"print_ready_missing_height", "print_ready", "{}", false, Missing("height", "print_ready")},
        {"print_ready_negative_height", "print_ready", R"({"height":-1})", false,
         "invalid args `height` for command `print_ready`: it must be finite and positive"},
        {"secret_get_missing_key", "secret_get", "{}", false, Missing("key", "secret_get")},
        {"secret_set_bad_value", "secret_set", R"({"key":"k","value":1})", false,
         BadArgs("value", "secret_set", "invalid type: integer `1`, expected a string or null")},
        {"agent_config_read_letter_case", "agent_config_read", R"({"name":"Real"})", false,
         BadArgs("name", "agent_config_read", "unknown variant `Real`, expected `real` or `demo`")},
        {"agent_config_write_missing_json", "agent_config_write", R"({"name":"demo"})", false,
         Missing("json", "agent_config_write")},
        {"agent_config_remove_bad_name", "agent_config_remove", R"({"name":5})", false,
         BadArgs("name", "agent_config_remove", "invalid type: integer `5`, expected a string")},
        {"print_raw_extra_keys_ignored", "print_raw", R"({"data":[],"extra":{"a":1},"printerName":null})",
         false, "no default printer"},
        {"letter_case_not_found", "Print_Raw", R"({"data":[]})", false, "command Print_Raw not found"},
        {"too_short_not_found", "print", "{}", false, "command print not found"},
        {"too_long_not_found", "agent_config_remove_x", "{}", false,
         "command agent_config_remove_x not found"},
        {"same_length_not_found", "secret_del", R"({"key":"k"})", false, "command secret_del not found"},
        {"unknown_plugin_not_found", "plugin:nothing|x", "{}", false, "command plugin:nothing|x not found"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(PrintReadyTest, DeliversTheHeightToItsOwnWindowOnce) {
  auto app = MakeApp();
  auto& jobs = app->State<printing::PrintJobs>();
  std::vector<std::pair<std::string, double>> heights;
  for (const std::string label : {"print-0", "print-1"}) {
    // The label is captured by copy, because the loop variable is gone when the waiter runs.
    jobs.waiters[label] = [&heights, label](double h) { heights.emplace_back(label, h); };
  }
  // Both windows are waiting, so this shows that the caller's window label picks the waiter, not
  // the order of registration.
  EXPECT_TRUE(Call(*app, "print_ready", R"({"height":1000})", "print-1").ok);
  EXPECT_TRUE(Call(*app, "print_ready", R"({"height":5})", "print-1").ok);  // second call: nothing
  EXPECT_TRUE(Call(*app, "print_ready", R"({"height":7})", "main").ok);
  // Three calls succeeded but one height arrived: 5 found its waiter already used up, and 7 came
  // from a window that had none.
  ASSERT_EQ(heights.size(), 1u);
  EXPECT_EQ(heights[0].first, "print-1");
  EXPECT_EQ(heights[0].second, 1000.0);
  EXPECT_EQ(jobs.waiters.count("print-0"), 1u);
}

}  // namespace
}  // namespace velmora::program
