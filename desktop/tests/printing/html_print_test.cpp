// The silent HTML print in the real program under Xvfb, against a private cupsd: a receipt printed to
// a raw queue arrives as a one-page PDF of the receipt's size (read with pdfinfo), an unknown printer
// is unavailable, a page that never reports its height runs out of time, and two jobs at once each
// get their own page. The dialog way opens GTK's print dialog over the calling window while the calling
// page goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "printing/private_cups.h"
#include "window/x_session.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A two-line receipt in the shape the receipt templates write: its own styles, a fixed width.
const std::string kReceipt =
    "<!doctype html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\"><style>"
    "body{font-family:Tahoma,Vazirmatn,sans-serif;width:72mm;margin:0;padding:3mm 1.5mm;font-size:11px}"
    "</style></head><body><div>قبض باسکول</div><div>وزن خالص: ۱۲٬۳۴۰ کیلوگرم</div></body></html>";

struct PdfPage {
  int pages = 0;
  double width_pt = 0;
  double height_pt = 0;
  std::string fonts;  // pdffonts' listing
};

// What pdfinfo reads from a job's bytes; pages 0 when they are not a PDF.
PdfPage ReadPdf(const Home& home, const std::string& bytes) {
  static int counter = 0;
  const fs::path path = home.path() / ("job-" + std::to_string(counter++) + ".pdf");
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string info = RunCommand({"pdfinfo", path.string()});
  PdfPage page;
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) page.pages = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    page.width_pt = std::stod(m[1]);
    page.height_pt = std::stod(m[2]);
  }
  page.fonts = RunCommand({"pdffonts", path.string()});
  return page;
}

double Mm(double pt) { return pt / 72.0 * 25.4; }

class HtmlPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(cups_.server().empty()) << cups_.Log();
  }

  // Runs the program with a probe in its main window until the probe logs "done". The probe then closes
  // the main window, and the program must end: a print window left behind would keep it running.
  // `while_running` is called meanwhile with the program (for the dialog).
  std::map<std::string, std::string> RunProbe(const std::string& body,
                                              const std::function<void(Program&)>& while_running = {}) {
    const auto path = home_.path() / "probe.js";
    std::ofstream(path) << "(async () => {"
                        << "if (window.__printProbe) return; window.__printProbe = true;"
                        << "const log = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value));"
                        << "const bridge = window.__VELMORA__;"
                        << "const attempt = async (call) => { try { return {ok: await call()}; } catch (e) { return {err: String(e)}; } };"
                        << "const receipt = " << Quote(kReceipt) << ";" << body
                        << "log('done', null); await bridge.invoke('plugin:window|destroy');})();";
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

  // The print dialog's window, once it shows (empty when it did not within `timeout`, or the probe ended).
  std::string WaitForDialog(const Program& app, milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (app.Output().find("PROBE done") != std::string::npos) return {};
      int code = 1;
      std::string found = x_.X({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, &code);
      if (code == 0 && !found.empty()) return found.substr(0, found.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  bool DialogShows() const {
    int code = 1;
    x_.X({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, &code);
    return code == 0;
  }

  // A key pressed on the dialog, as the operator would.
  void PressOn(const std::string& window, const std::string& key) const {
    x_.X({"xdotool", "windowactivate", "--sync", window});
    x_.X({"xdotool", "key", key});
  }

  // The probe's lines "PROBE beat" so far: the calling page's timers ran and its command was answered.
  static size_t Beats(const Program& app) {
    const std::string out = app.Output();
    size_t count = 0;
    for (size_t at = out.find("PROBE beat "); at != std::string::npos; at = out.find("PROBE beat ", at + 1)) ++count;
    return count;
  }

  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  XServer x_;
  Home home_;
  PrinterListener printer_;
  PrivateCups cups_{{{"receipt-raw", "socket://127.0.0.1:" + std::to_string(printer_.port()), "", true},
                     {"roll80", "socket://127.0.0.1:" + std::to_string(printer_.port()), Roll80Ppd(), true},
                     {"closed", "socket://127.0.0.1:" + std::to_string(printer_.port()), "", false}},
                    "receipt-raw"};
  std::string output_;
};

TEST_F(HtmlPrintTest, PrintsAReceiptSilentlyOnAPageOfItsSize) {
  auto r = RunProbe(R"JS(
    log('receipt', await attempt(() => bridge.invoke('print_html', {html: receipt, printerName: 'receipt-raw', widthMm: 72})));
    const width = (font) => {
      const context = document.createElement('canvas').getContext('2d');
      context.font = font;
      return context.measureText('قبض باسکول ۱۲۳۴۵').width;
    };
    log('app_font', width('40px Vazirmatn, monospace') !== width('40px monospace'));
  )JS");
  EXPECT_EQ(r["receipt"], R"({"ok":null})") << output_ << cups_.Log();
  auto job = printer_.NextJob(30s);
  ASSERT_TRUE(job) << cups_.Log();
  const PdfPage page = ReadPdf(home_, *job);
  EXPECT_EQ(page.pages, 1) << job->substr(0, 64);
  EXPECT_NEAR(Mm(page.width_pt), 72.0, 0.5);
  // Two lines and the padding: about 40 CSS pixels, so the one-inch minimum page.
  EXPECT_NEAR(page.height_pt, 72.0, 1.0);
  // No Tahoma here: the bundled Vazirmatn, registered as an application font, prints the receipt (its
  // glyphs are embedded as drawings) instead of the system's fallback.
  EXPECT_EQ(page.fonts.find("DejaVu"), std::string::npos) << page.fonts;
  EXPECT_EQ(r["app_font"], "true") << "pages render Vazirmatn without a web font";
}

TEST_F(HtmlPrintTest, UnknownPrinterIsUnavailable) {
  auto r = RunProbe(R"JS(
    log('unknown', await attempt(() => bridge.invoke('print_html', {html: receipt, printerName: 'no-such-printer', widthMm: 72})));
  )JS");
  EXPECT_EQ(r["unknown"], R"({"err":"printer unavailable"})") << output_;
  EXPECT_FALSE(printer_.NextJob(1s));
}

// The spooler's backend takes a refused job for a printed one, so a printer that refuses jobs must be
// reported unavailable rather than the receipt as printed.
TEST_F(HtmlPrintTest, PrinterRefusingJobsIsUnavailable) {
  auto r = RunProbe(R"JS(
    log('closed', await attempt(() => bridge.invoke('print_html', {html: receipt, printerName: 'closed', widthMm: 72})));
  )JS");
  EXPECT_EQ(r["closed"], R"({"err":"printer unavailable"})") << output_;
  EXPECT_FALSE(printer_.NextJob(1s));
}

TEST_F(HtmlPrintTest, PageThatNeverReportsRunsOutOfTime) {
  // A lazy image far below the window never starts loading, so the page waits for it for ever.
  auto r = RunProbe(R"JS(
    const start = Date.now();
    const never = receipt.replace('</body>', '<div style="height:20000px"></div><img loading="lazy" src="/never.png"></body>');
    log('never', await attempt(() => bridge.invoke('print_html', {html: never, printerName: 'receipt-raw', widthMm: 72})));
    log('waited_s', Math.round((Date.now() - start) / 1000));
  )JS");
  EXPECT_EQ(r["never"], R"({"err":"print page did not render in time"})") << output_;
  EXPECT_GE(std::stoi(r["waited_s"]), 14);
  EXPECT_FALSE(printer_.NextJob(1s));
}

TEST_F(HtmlPrintTest, TwoJobsAtOnceEachGetTheirOwnPage) {
  auto r = RunProbe(R"JS(
    const tall = receipt.replace('</body>', '<div style="height:900px"></div></body>');
    const both = await Promise.all([
      attempt(() => bridge.invoke('print_html', {html: tall, printerName: null, widthMm: 72})),
      attempt(() => bridge.invoke('print_html', {html: receipt, printerName: 'roll80', widthMm: 72})),
    ]);
    log('both', both);
  )JS");
  EXPECT_EQ(r["both"], R"([{"ok":null},{"ok":null}])") << output_ << cups_.Log();
  std::vector<PdfPage> pages;
  for (int i = 0; i < 2; ++i) {
    auto job = printer_.NextJob(30s);
    ASSERT_TRUE(job) << cups_.Log();
    pages.push_back(ReadPdf(home_, *job));
  }
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.height_pt < b.height_pt; });
  // The short receipt on the roll keeps its 72 mm (the roll's paper is 80.1 mm); the tall one on the
  // default printer is about 950 CSS pixels tall.
  EXPECT_EQ(pages[0].pages, 1);
  EXPECT_NEAR(Mm(pages[0].width_pt), 72.0, 0.5);
  EXPECT_NEAR(pages[0].height_pt, 72.0, 1.0);
  EXPECT_EQ(pages[1].pages, 1);
  EXPECT_NEAR(Mm(pages[1].width_pt), 72.0, 0.5);
  EXPECT_GT(pages[1].height_pt, 900.0 / 96 * 72);
  EXPECT_LT(pages[1].height_pt, 1100.0 / 96 * 72);
}

// The dialog way asks the operator first. The calling page keeps a heartbeat: a timer and a command
// answered every 300 ms, which the test counts while the dialog is open.
const std::string kDialogProbe = R"JS(
    let settled = false;
    const asked = attempt(() => bridge.invoke('print_html', {html: receipt, printerName: 'receipt-raw', widthMm: 72, dialog: true}))
      .then((answer) => { settled = true; return answer; });
    for (let beat = 1; !settled; beat++) {
      await new Promise((r) => setTimeout(r, 300));
      const printers = await bridge.invoke('list_printers');
      log('beat', {beat, printers: printers.length});
    }
    log('dialog', await asked);
  )JS";

// GTK's print dialog over the calling window runs no loop of its own: the page goes on while it is
// open. Escape closes it without a print and without a complaint from GTK (the dialog GTK destroys on
// Escape must not be destroyed again after it was freed); the job answers null, as the dialog way
// never fails.
TEST_F(HtmlPrintTest, DialogLetsTheCallingPageGoOnAndEscapeCancels) {
  bool ran_while_open = false;
  std::string dialog;
  auto r = RunProbe(kDialogProbe, [&](Program& app) {
    dialog = WaitForDialog(app, 60000ms);
    if (dialog.empty()) return;
    const size_t before = Beats(app);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && Beats(app) < before + 5) std::this_thread::sleep_for(100ms);
    ran_while_open = Beats(app) >= before + 5 && DialogShows();
    PressOn(dialog, "Escape");
  });
  ASSERT_FALSE(dialog.empty()) << "no print dialog appeared\n" << output_;
  EXPECT_TRUE(ran_while_open) << "the calling page stood still while the dialog was open\n" << output_;
  EXPECT_EQ(r["dialog"], R"({"ok":null})") << output_;
  EXPECT_FALSE(printer_.NextJob(1s)) << "a cancelled dialog prints nothing";
  EXPECT_EQ(output_.find("Gtk-CRITICAL"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Gtk-WARNING"), std::string::npos) << output_;
}

// The dialog offers the caller's printer and the receipt's page; printing from it sends the receipt
// there on a page of its size.
TEST_F(HtmlPrintTest, DialogPrintsTheReceiptOnTheOfferedPrinter) {
  std::string dialog;
  auto r = RunProbe(kDialogProbe, [&](Program& app) {
    dialog = WaitForDialog(app, 60000ms);
    if (dialog.empty()) return;
    // The printer list fills in the background and Print is refused until the offered printer is
    // listed, so Return is pressed until the dialog goes.
    for (int i = 0; i < 60 && DialogShows(); ++i) {
      PressOn(dialog, "Return");
      std::this_thread::sleep_for(500ms);
    }
  });
  ASSERT_FALSE(dialog.empty()) << "no print dialog appeared\n" << output_;
  EXPECT_EQ(r["dialog"], R"({"ok":null})") << output_;
  auto job = printer_.NextJob(30s);
  ASSERT_TRUE(job) << output_ << cups_.Log();
  const PdfPage page = ReadPdf(home_, *job);
  EXPECT_EQ(page.pages, 1) << job->substr(0, 64);
  EXPECT_NEAR(Mm(page.width_pt), 72.0, 0.5);
  EXPECT_NEAR(page.height_pt, 72.0, 1.0);
}

}  // namespace
}  // namespace velmora::testing
