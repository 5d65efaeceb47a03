// The whole receipt chain in the real program under Xvfb, against a private cupsd: the interface's print
// service draws a two-weighing roll receipt into an ESC/POS raster and sends it raw; the bytes that reach
// the printer decode back to the bitmap the page drew (read back by ImageMagick and tesseract). A spooler
// that refuses raw jobs gets the page through the silent print; one that refuses both ends in the print
// dialog, which the test closes.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "printing/private_cups.h"
#include "window/x_session.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kUi = KESTO_UI_DIR;

class ReceiptPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(cups_.server().empty()) << cups_.Log();
    if (!fs::exists(kUi / "node_modules" / "esbuild"))
      GTEST_SKIP() << "the interface's packages are not installed";
    int code = 0;
    const std::string out =
        RunCommand({"node", (kUi / "e2e" / "probe-bundle.mjs").string(), bundle().string()}, &code, 60000ms);
    ASSERT_EQ(code, 0) << out;
  }

  fs::path bundle() const { return home_.path() / "receipts-harness.js"; }

  // Runs the program with the receipts test page script and `body` in its main window until the probe
  // logs "done"; `while_running` is called meanwhile with the program (for the dialog).
  std::map<std::string, std::string> RunProbe(const std::string& body,
                                              const std::function<void(Program&)>& while_running = {}) {
    std::ifstream in(bundle());
    std::stringstream harness;
    harness << in.rdbuf();
    const auto path = home_.path() / "probe.js";
    std::ofstream(path)
        << "if (!window.__receiptProbe) { window.__receiptProbe = true;\n"
        << harness.str() << "\n(async () => {"
        << "const log = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value));"
        << "const attempt = async (call) => { try { return {ok: (await call()) ?? null}; } "
        << "catch (e) { return {err: String(e && e.message || e)}; } };"
        << "const h = window.receiptsHarness;" << body
        << "log('done', null); await window.__VELMORA__.invoke('plugin:window|destroy');})(); }";
    Program app(TestPagesProgram(), home_, x_.display(),
                {{"VELMORA_TEST_PROBE", path.string()},
                 {"CUPS_SERVER", cups_.server()},
                 {"UBSAN_OPTIONS", "print_stacktrace=1"}});
    if (while_running) while_running(app);
    EXPECT_TRUE(app.WaitForOutput("PROBE done", 150000ms)) << app.Output() << cups_.Log();
    EXPECT_EQ(app.Wait(30000ms), 0) << "the program did not end with its main window\n" << app.Output();
    output_ = app.Output();
    return ProbeResults(output_);
  }

  // The raster check of a job's bytes (ui/e2e/raster-check.mjs): size, ink box, OCR and the bitmap's digest.
  boost::json::object CheckRaster(const std::string& job) {
    const fs::path file = home_.path() / "job.bin";
    std::ofstream(file, std::ios::binary) << job;
    int code = 0;
    const std::string out = RunCommand(
        {"node", (kUi / "e2e" / "raster-check.mjs").string(), file.string(), home_.path().string()}, &code,
        60000ms);
    EXPECT_EQ(code, 0) << out;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(out, ec);
    return !ec && value.is_object() ? value.as_object() : boost::json::object{};
  }

  static std::string Settings(const std::string& printer) {
    return "{receiptPrinter: '" + printer + "', sheetPrinter: '', receiptWidthMm: 80}";
  }

  XServer x_;
  Home home_;
  PrinterListener printer_;
  PrivateCups cups_{
      {{"roll80", "socket://127.0.0.1:" + std::to_string(printer_.port()), Roll80Ppd(), true},
       {"roll80-pages-only", "socket://127.0.0.1:" + std::to_string(printer_.port()), Roll80Ppd(), true},
       {"roll80-refusing", "socket://127.0.0.1:" + std::to_string(printer_.port()), Roll80Ppd(), true}},
      "roll80",
      // Raw jobs go in two steps (Create-Job, Send-Document), page prints in one (Print-Job).
      {{"roll80-pages-only", "Create-Job Send-Document"},
       {"roll80-refusing", "Create-Job Send-Document Print-Job"}}};
  std::string output_;
};

TEST_F(ReceiptPrintTest, RollReceiptArrivesAsTheRasterThePageDrew) {
  auto r = RunProbe(
      "log('drawn', await h.thermalRasterDigest(72.1, 203));"
      "log('print', await attempt(() => h.print(" +
      Settings("roll80") + ")));");
  EXPECT_EQ(r["print"], R"({"ok":null})") << output_;
  auto job = printer_.NextJob(30s);
  ASSERT_TRUE(job) << cups_.Log();
  ASSERT_GT(job->size(), 4u);
  EXPECT_EQ(job->substr(0, 2), "\x1b@");
  const boost::json::object seen = CheckRaster(*job);
  ASSERT_FALSE(seen.empty()) << output_;
  // 72.1 mm printable at 203 dpi: 576 dots.
  EXPECT_EQ(seen.at("width").to_number<int>(), 576);
  EXPECT_EQ(seen.at("cut").as_bool(), true);
  EXPECT_EQ(seen.at("inkBottom").to_number<int>(), seen.at("height").to_number<int>() - 16);
  EXPECT_EQ("\"" + std::string(seen.at("digest").as_string()) + "\"", r["drawn"])
      << "the bytes do not decode to the page's bitmap";
  const auto& reading = seen.at("reading").as_object();
  EXPECT_TRUE(reading.at("title").as_bool() && reading.at("number").as_bool() && reading.at("net").as_bool())
      << seen.at("text").as_string();
  EXPECT_FALSE(printer_.NextJob(1s)) << "one receipt, one job";
}

TEST_F(ReceiptPrintTest, RawRefusedPrintsThePageThroughTheDriver) {
  auto r = RunProbe("log('print', await attempt(() => h.print(" + Settings("roll80-pages-only") + ")));");
  EXPECT_EQ(r["print"], R"({"ok":null})") << output_;
  auto job = printer_.NextJob(30s);
  ASSERT_TRUE(job) << cups_.Log();
  EXPECT_EQ(job->substr(0, 5), "%PDF-") << "the silent page print sends a PDF";
  EXPECT_NE(output_.find("[print] ESC/POS raster failed, printing through the driver"), std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("[print] silent print failed"), std::string::npos) << output_;
}

TEST_F(ReceiptPrintTest, BothRefusedOpensThePrintDialog) {
  bool dialog = false;
  auto r = RunProbe("log('print', await attempt(() => h.print(" + Settings("roll80-refusing") + ")));",
                    [&](Program& app) {
                      // The dialog is GTK's print dialog over the main window; closing it cancels the print.
                      for (int i = 0; i < 600 && !dialog; ++i) {
                        if (app.Output().find("PROBE done") != std::string::npos) break;
                        int code = 1;
                        x_.X({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, &code);
                        if (code == 0) {
                          dialog = true;
                          x_.X({"wmctrl", "-c", "Print"});
                        }
                        std::this_thread::sleep_for(100ms);
                      }
                    });
  EXPECT_TRUE(dialog) << "no print dialog appeared\n" << output_ << cups_.Log();
  EXPECT_EQ(r["print"], R"({"ok":null})") << output_;
  EXPECT_NE(output_.find("[print] ESC/POS raster failed, printing through the driver"), std::string::npos)
      << output_;
  EXPECT_NE(output_.find("[print] silent print failed, using the print dialog"), std::string::npos)
      << output_;
  EXPECT_FALSE(printer_.NextJob(1s));
}

}  // namespace
}  // namespace velmora::testing
