// The printing commands against a private cupsd: the printer list, metrics from our own roll printer
// description, raw jobs whose bytes a listener of the test receives, unknown printers and a spooler
// with no default printer.
#include "printing/printers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include "printing/print_jobs.h"
#include "printing/private_cups.h"
#include "program/app_context.h"
#include "program/command_table.h"

namespace velmora::printing {
namespace {

using namespace std::chrono_literals;
using testing::PrinterListener;
using testing::PrivateCups;
using testing::Queue;

// An answer still at its defaults means the responder never ran: after a timeout ok is false and
// body is empty, so a test that asserts ok fails instead of hanging.
struct Answer {
  bool given = false;
  bool ok = false;
  std::string body;
};

// The command as a page calls it: through the framework's routing and the dispatcher, answered on the
// main loop (within 60 s).
// One App for the process, as the program has: its context is built once.
framework::App& TheApp() {
  // The static is set by running the lambda once, at the first call. The App is never deleted, so
  // it and its PrintJobs carry over from one test to the next in the same process, while the
  // daemon changes with each fixture.
  static framework::App* app = [] {
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    // The state is keyed by the type itself, so the entry must be filed under typeid(PrintJobs).
    // The shared_ptr<void> still destroys it as a PrintJobs.
    state.emplace(std::type_index(typeid(PrintJobs)), std::make_shared<PrintJobs>());
    return new framework::App(program::BuildAppContext(), {}, std::move(state), program::DispatchCommand);
  }();
  return *app;
}

Answer Call(const std::string& name, const std::string& args) {
  framework::App& app = TheApp();
  Answer answer;
  framework::CommandCall call;
  call.name = name;
  // The arguments must be the text of a JSON object, "{}" when there are none.
  call.args = boost::json::parse(args).as_object();
  call.window = "main";
  call.app = &app;
  call.responder = framework::Responder([&answer](bool ok, const std::string& body) { answer = {true, ok, body}; });
  app.Route(std::move(call), true);
  bool late = false;
  // The blocking iteration below returns only when some source is dispatched. This timer
  // guarantees one after 60 s, so a command that never answers cannot hold the loop forever.
  const guint timer = g_timeout_add(60000, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!answer.given && !late) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself, and removing it again would make GLib complain.
  // One that has not fired must go now, because it points at a local of this call.
  if (!late) g_source_remove(timer);
  return answer;
}

// Writes the bytes as a JSON array of numbers: "\x1b@" becomes [27,64], and an empty string [].
// Reading them as unsigned char keeps 0xFF at 255 instead of -1.
std::string Bytes(const std::string& bytes) {
  std::string json = "[";
  for (unsigned char c : bytes) json += (json.size() > 1 ? "," : "") + std::to_string(c);
  return json + "]";
}

// Every byte value, then a long run, so a lost or re-encoded byte shows.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // 7 has no common factor with 256, so the run steps through all 256 values before repeating: 0,
  // 7, 14 up to 252, then 3. With the first loop the job is 150256 bytes long.
  for (int i = 0; i < 150000; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xFF));
  return bytes;
}

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cups_.server().empty()) << cups_.Log();
    // This setting belongs to the whole process and outlives the test, so it must be made before
    // the first printing call of each test.
    testing::UseSpooler(cups_.server());
  }
  virtual std::string DefaultPrinter() const { return "receipt-raw"; }

  // Must stay declared before cups_: its port goes into the queue's device URI, and the listener
  // then also outlives the daemon that connects to it.
  PrinterListener printer_;
  // Only receipt-raw leads to the listener. roll80 is there for its description and paused for
  // refusing jobs.
  PrivateCups cups_{{{"receipt-raw", "socket://127.0.0.1:" + std::to_string(printer_.port()), "", true},
                     {"roll80", "socket://127.0.0.1:9", testing::Roll80Ppd(), true},
                     {"paused", "socket://127.0.0.1:9", "", false}},
                    "receipt-raw"};
};

TEST_F(SpoolerTest, ListsTheQueuesAndNamesTheDefault) {
  // The expected order is by name, not the order in which the fixture creates the queues.
  EXPECT_EQ(ListPrinters(), (std::vector<std::string>{"paused", "receipt-raw", "roll80"}));
  EXPECT_EQ(DefaultPrinterName(), "receipt-raw");
  EXPECT_EQ(Call("list_printers", "{}").body, R"(["paused","receipt-raw","roll80"])");
}

TEST_F(SpoolerTest, ReadsTheRollMetricsFromItsDescription) {
  // Padding is trimmed beyond ASCII: the last name has an ideographic space before it and a
  // no-break space after it.
  for (const std::string name : {"roll80", "  roll80\t", "\u3000roll80\u00a0"}) {
    auto info = ReadPrinterInfo(name);
    ASSERT_TRUE(info) << name << ": " << info.error().message;
    EXPECT_EQ(info->name, "roll80");
    // Points become millimetres rounded to one decimal: 227 pt * 25.4 / 72 = 80.08 gives 80.1,
    // 204.3 pt between the margins gives 72.1, and the 11.35 pt margin gives 4.0. Unrounded values
    // would fail these comparisons.
    EXPECT_DOUBLE_EQ(info->paperWidthMm, 80.1);
    EXPECT_DOUBLE_EQ(info->printableWidthMm, 72.1);
    EXPECT_DOUBLE_EQ(info->offsetLeftMm, 4.0);
    EXPECT_EQ(info->dpi, 203);
  }
  Answer answer = Call("printer_info", R"({"printerName":" roll80 "})");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(boost::json::parse(answer.body),
            boost::json::parse(R"({"name":"roll80","paperWidthMm":80.1,"printableWidthMm":72.1,)"
                               R"("offsetLeftMm":4.0,"dpi":203})"));
  // Comparing parsed objects ignores the order of keys, so the text is checked too: "name" has to
  // follow the opening brace directly.
  EXPECT_EQ(answer.body.find("\"name\""), 1u) << "keys in order: " << answer.body;
}

TEST_F(SpoolerTest, TellsWhetherAPrinterTakesJobs) {
  EXPECT_FALSE(PrinterAcceptsJobs("paused"));
  EXPECT_FALSE(PrinterAcceptsJobs(" paused "));
  EXPECT_TRUE(PrinterAcceptsJobs("roll80"));
  EXPECT_TRUE(PrinterAcceptsJobs(std::nullopt));  // the default, receipt-raw
  // Unknown: printing itself reports that.
  EXPECT_TRUE(PrinterAcceptsJobs("nope"));
}

TEST_F(SpoolerTest, RefusesMetricsOfUnknownAndUndescribedPrinters) {
  EXPECT_EQ(ReadPrinterInfo("nope").error().message, "printer «nope» not found");
  // An empty name selects the default queue, so the failure is about the missing description and
  // not about an unknown printer.
  EXPECT_EQ(ReadPrinterInfo("").error().message, "printer reported no resolution");  // the raw default
  EXPECT_EQ(Call("printer_info", R"({"printerName":null})").body, "printer reported no resolution");
}

TEST_F(SpoolerTest, RawJobArrivesWhole) {
  const std::string bytes = AllBytes();
  Answer answer = Call("print_raw", R"({"printerName":" receipt-raw ","data":)" + Bytes(bytes) + "}");
  ASSERT_TRUE(answer.ok) << answer.body << cups_.Log();
  EXPECT_EQ(answer.body, "null");
  // The job reaches the listener through the daemon, separately from the command's answer, hence
  // the wait.
  auto job = printer_.NextJob(60s);
  ASSERT_TRUE(job) << cups_.Log();
  EXPECT_EQ(*job, bytes);
}

TEST_F(SpoolerTest, RawJobsAtOnceGoToTheDefaultPrinterEach) {
  std::vector<std::string> sent = {std::string(5000, 'a'), std::string(7000, 'b'), "\x1b@\x1dV\x00"};
  std::vector<std::thread> workers;
  std::atomic<int> printed{0};
  for (const auto& bytes : sent) {
    workers.emplace_back([&printed, bytes] {
      if (PrintRawJob("receipt-raw", std::vector<uint8_t>(bytes.begin(), bytes.end()))) ++printed;
    });
  }
  // Runs on the main thread while the workers may still be printing. Without a printerName it goes
  // to the default, the same queue the workers name.
  Answer answer = Call("print_raw", R"({"data":[27,64]})");
  // Joined before any ASSERT can leave the test, since destroying a thread that is still joinable
  // ends the process.
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(printed, 3);
  sent.push_back("\x1b@");
  std::vector<std::string> got;
  for (size_t i = 0; i < sent.size(); ++i) {
    auto job = printer_.NextJob(60s);
    ASSERT_TRUE(job) << cups_.Log();
    got.push_back(*job);
  }
  // Jobs sent at once may arrive in any order, so both lists are sorted and compared as a whole. A
  // lost, doubled or mixed job still shows.
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(got, sent);
}

TEST_F(SpoolerTest, RawJobFailuresNameTheirStep) {
  Answer unknown = Call("print_raw", R"({"printerName":"nope","data":[1]})");
  EXPECT_FALSE(unknown.ok);
  // rfind from position 0 tests for a prefix. The next check wants some reason after it without
  // fixing its wording.
  EXPECT_EQ(unknown.body.rfind("printer «nope» not found: ", 0), 0u) << unknown.body;
  EXPECT_GT(unknown.body.size(), std::string("printer «nope» not found: ").size());
  // A queue that takes no jobs refuses the document at its start.
  EXPECT_EQ(Call("print_raw", R"({"printerName":"paused","data":[1]})").body, "StartDocPrinter failed");
}

class NoDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cups_.server().empty()) << cups_.Log();
    testing::UseSpooler(cups_.server());
  }
  PrivateCups cups_{{{"roll80", "socket://127.0.0.1:9", testing::Roll80Ppd(), true}}, ""};
};

// A missing, null, empty or whitespace name all mean the default printer, which this daemon lacks.
// A printer given by name still works.
TEST_F(NoDefaultTest, BlankNamesNeedADefaultPrinter) {
  EXPECT_EQ(DefaultPrinterName(), std::nullopt);
  for (const std::string args : {"{}", R"({"printerName":null})", R"({"printerName":""})", R"({"printerName":" \t"})"}) {
    EXPECT_EQ(Call("printer_info", args).body, "no default printer") << args;
  }
  EXPECT_EQ(Call("print_raw", R"({"printerName":"  ","data":[1]})").body, "no default printer");
  EXPECT_TRUE(ReadPrinterInfo("roll80"));
}

// With no daemon behind the socket the list is empty rather than an error, and a named printer
// counts as unknown. PrinterAcceptsJobs stays true, as for an unknown name, so the failure comes
// from printing.
TEST(NoSpoolerTest, ListIsEmptyAndNamesFail) {
  testing::UseSpooler("/nonexistent/cups.sock");
  EXPECT_EQ(ListPrinters(), std::vector<std::string>{});
  EXPECT_EQ(ReadPrinterInfo("roll80").error().message, "printer «roll80» not found");
  EXPECT_TRUE(PrinterAcceptsJobs("roll80"));
  auto raw = PrintRawJob("roll80", {1, 2});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message.rfind("printer «roll80» not found: ", 0), 0u) << raw.error().message;
}

}  // namespace
}  // namespace velmora::printing
