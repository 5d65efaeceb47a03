#include "printing/html_print.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit/webkit.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "framework/gobj.h"
#include "framework/window.h"

namespace velmora::printing {

namespace {

using framework::GRef;
using framework::SignalConnection;
using framework::SourceId;

constexpr double kCssPixelsPerInch = 96.0;
constexpr double kMmPerInch = 25.4;

// Runs `fn` on the main loop from any thread, never inline, so no caller's lock is held while it runs.
void Post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One print job from its window's creation to its answer. It keeps itself alive until it has answered.
class HtmlJob : public std::enable_shared_from_this<HtmlJob> {
 public:
  HtmlJob(framework::App& app, PrintJobs& jobs, std::string label, std::optional<std::string> printer,
          double width_mm, std::optional<std::string> dialog_over, framework::Responder responder)
      : app_(app),
        jobs_(jobs),
        label_(std::move(label)),
        printer_(std::move(printer)),
        width_mm_(width_mm),
        dialog_over_(std::move(dialog_over)),
        responder_(std::move(responder)) {}

  void Start(const std::string& html) {
    std::weak_ptr<HtmlJob> weak = weak_from_this();
    {
      std::lock_guard lock(jobs_.mutex);
      jobs_.waiters[label_] = [weak](double height) {
        Post([weak, height] {
          if (auto job = weak.lock()) job->OnHeight(height);
        });
      };
    }
    framework::WindowConfig config;
    config.label = label_;
    config.page = "print-host.html";
    config.title = "print";
    config.width = static_cast<int>(std::ceil(PrintWindowWidth(width_mm_)));
    config.height = 800;
    config.visible = false;
    config.focused = false;
    config.skip_taskbar = true;
    auto window = app_.CreateWindow(config);
    if (!window) {
      RemoveWaiter();
      responder_.Reject(window.error().message);
      return;
    }
    self_ = shared_from_this();
    auto injected = std::make_shared<std::atomic<bool>>(false);
    (*window)->AddLoadFinishedHook([injected, script = PrintPageScript(html)](framework::Window& w) {
      if (!injected->exchange(true)) w.Evaluate(script);
    });
    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings((*window)->view()), TRUE);
    destroy_signal_.Connect((*window)->gtk(), "destroy", G_CALLBACK(OnWindowGone), this);
    crash_signal_.Connect((*window)->view(), "web-process-terminated", G_CALLBACK(OnWebProcessGone), this);
    render_timer_ = g_timeout_add(kRenderTimeoutMs, OnRenderTimeout, this);
  }

 private:
  enum class Stage { kRendering, kMeasuring, kAsking, kPrinting, kDone };

  void OnHeight(double height) {
    if (stage_ != Stage::kRendering) return;
    render_timer_.Remove();
    height_px_ = height;
    // The operator picks the printer in the dialog, so no printer is measured for it.
    if (dialog_over_) return AskDialog();
    stage_ = Stage::kMeasuring;
    // The spooler may be slow to answer, so the metrics are read off the main loop.
    std::weak_ptr<HtmlJob> weak = weak_from_this();
    std::thread([weak, printer = printer_] {
      velmora::Result<PrinterInfo> info = ReadPrinterInfo(printer);
      const bool accepting = PrinterAcceptsJobs(printer);
      Post([weak, info, accepting] {
        if (auto job = weak.lock()) job->OnMetrics(info, accepting);
      });
    }).detach();
  }

  void OnMetrics(const velmora::Result<PrinterInfo>& info, bool accepting) {
    if (stage_ != Stage::kMeasuring) return;
    framework::Window* window = app_.GetWindow(label_);
    if (!window) return Settle("print page closed");
    // GTK's spooler backend takes a refused job for a printed one, so a printer that refuses jobs is
    // unavailable before anything is sent.
    if (!accepting) return Settle("printer unavailable");
    stage_ = Stage::kPrinting;
    print_timer_ = g_timeout_add(kPrintTimeoutMs, OnPrintTimeout, this);
    PrintWebView(window->view(), PageWidthMm(width_mm_, info) / kMmPerInch, PageHeightInches(height_px_));
  }

  // Prints the web view on one page of the given size, without margins and without a dialog.
  void PrintWebView(WebKitWebView* view, double width_in, double height_in) {
    GRef<GtkPrintSettings> settings = ReceiptSettings();
    GRef<GtkPageSetup> setup = ReceiptPageSetup(width_in, height_in);
    gtk_print_settings_set_paper_size(settings.get(), gtk_page_setup_get_paper_size(setup.get()));
    gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    Print(view, settings.get(), setup.get());
  }

  // The printer asked for (none: the default one), one copy at full scale.
  GRef<GtkPrintSettings> ReceiptSettings() const {
    GRef<GtkPrintSettings> settings = GRef<GtkPrintSettings>::Take(gtk_print_settings_new());
    if (auto name = NonBlankPrinterName(printer_))
      gtk_print_settings_set_printer(settings.get(), name->c_str());
    gtk_print_settings_set_scale(settings.get(), 100.0);
    gtk_print_settings_set_n_copies(settings.get(), 1);
    return settings;
  }

  // One portrait page of the given size without margins.
  static GRef<GtkPageSetup> ReceiptPageSetup(double width_in, double height_in) {
    GtkPaperSize* paper = gtk_paper_size_new_custom("velmora-receipt", "receipt", width_in, height_in, GTK_UNIT_INCH);
    GRef<GtkPageSetup> setup = GRef<GtkPageSetup>::Take(gtk_page_setup_new());
    gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(setup.get(), paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_INCH);
    gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_INCH);
    return setup;
  }

  void Print(WebKitWebView* view, GtkPrintSettings* settings, GtkPageSetup* setup) {
    operation_ = GRef<WebKitPrintOperation>::Take(webkit_print_operation_new(view));
    webkit_print_operation_set_print_settings(operation_.get(), settings);
    webkit_print_operation_set_page_setup(operation_.get(), setup);
    failed_signal_.Connect(operation_.get(), "failed", G_CALLBACK(OnPrintFailed), this);
    finished_signal_.Connect(operation_.get(), "finished", G_CALLBACK(OnPrintFinished), this);
    webkit_print_operation_print(operation_.get());
  }

  // Opens GTK's print dialog over the calling window with the receipt's page and printer offered. The
  // dialog is modal to that window but runs no loop of its own: its answer arrives as "response".
  void AskDialog() {
    if (!app_.GetWindow(label_)) return Settle("print page closed");
    stage_ = Stage::kAsking;
    framework::Window* parent = app_.GetWindow(*dialog_over_);
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent ? parent->gtk() : nullptr);
    // Our own reference: Escape makes GTK destroy the dialog and drop its reference before the job has
    // let it go, so the job's own destroy must still find a window.
    dialog_ = GRef<GtkWidget>::Share(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(
        unix_dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                       GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE |
                                                       GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                                       GTK_PRINT_CAPABILITY_GENERATE_PS));
    GRef<GtkPrintSettings> settings = ReceiptSettings();
    GRef<GtkPageSetup> setup =
        ReceiptPageSetup(width_mm_ / kMmPerInch, PageHeightInches(height_px_));
    gtk_print_unix_dialog_set_settings(unix_dialog, settings.get());
    gtk_print_unix_dialog_set_page_setup(unix_dialog, setup.get());
    response_signal_.Connect(dialog, "response", G_CALLBACK(OnDialogResponse), this);
    dialog_gone_signal_.Connect(dialog, "destroy", G_CALLBACK(OnDialogGone), this);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  // "Print" prints the receipt with the dialog's settings, page and printer; any other answer (Cancel,
  // Escape, the window closed) ends the job as answered: nothing is printed.
  static void OnDialogResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* job = static_cast<HtmlJob*>(data);
    if (job->stage_ != Stage::kAsking) return;
    job->response_signal_.Disconnect();
    job->dialog_gone_signal_.Disconnect();
    if (response != GTK_RESPONSE_OK) {
      job->CloseDialog();
      return job->Settle(std::nullopt);
    }
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    GRef<GtkPrintSettings> settings = GRef<GtkPrintSettings>::Take(gtk_print_unix_dialog_get_settings(unix_dialog));
    GRef<GtkPageSetup> setup = GRef<GtkPageSetup>::Share(gtk_print_unix_dialog_get_page_setup(unix_dialog));
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
      gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
    }
    job->CloseDialog();
    framework::Window* window = job->app_.GetWindow(job->label_);
    if (!window) return job->Settle("print page closed");
    job->stage_ = Stage::kPrinting;
    job->print_timer_ = g_timeout_add(kPrintTimeoutMs, OnPrintTimeout, job);
    job->Print(window->view(), settings.get(), setup.get());
  }

  // The dialog went away without an answer (its parent window was closed).
  static void OnDialogGone(GtkWidget*, gpointer data) {
    auto* job = static_cast<HtmlJob*>(data);
    if (job->stage_ == Stage::kAsking) job->Settle(std::nullopt);
  }

  // Destroys the dialog now (a second destroy, after GTK's own on Escape, does nothing) and lets our
  // reference go once the signal that called this has returned.
  void CloseDialog() {
    if (!dialog_) return;
    response_signal_.Disconnect();
    dialog_gone_signal_.Disconnect();
    GRef<GtkWidget> dialog = std::move(dialog_);
    gtk_window_destroy(GTK_WINDOW(dialog.get()));
    Post([dialog = std::move(dialog)] {});
  }

  // The first outcome is the job's: a failure reported before "finished" stays a failure.
  static void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<HtmlJob*>(data);
    if (job->stage_ != Stage::kPrinting) return;
    const bool not_found = g_error_matches(error, WEBKIT_PRINT_ERROR, WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND);
    job->Settle(PrintFailureText(not_found, error ? error->message : ""));
  }

  static void OnPrintFinished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<HtmlJob*>(data);
    if (job->stage_ == Stage::kPrinting) job->Settle(std::nullopt);
  }

  static gboolean OnRenderTimeout(gpointer data) {
    auto* job = static_cast<HtmlJob*>(data);
    job->render_timer_.Forget();
    job->Settle("print page did not render in time");
    return G_SOURCE_REMOVE;
  }

  static gboolean OnPrintTimeout(gpointer data) {
    auto* job = static_cast<HtmlJob*>(data);
    job->print_timer_.Forget();
    job->Settle("printing timed out");
    return G_SOURCE_REMOVE;
  }

  // The window or its page went away before the job ended.
  void OnPageGone() {
    CloseDialog();
    Settle(stage_ == Stage::kPrinting ? "print callback dropped" : "print page closed");
  }
  static void OnWindowGone(GtkWidget*, gpointer data) { static_cast<HtmlJob*>(data)->OnPageGone(); }
  static void OnWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<HtmlJob*>(data)->OnPageGone();
  }

  void RemoveWaiter() {
    std::lock_guard lock(jobs_.mutex);
    jobs_.waiters.erase(label_);
  }

  // Ends the job once: the waiter is removed, the window destroyed, then the caller answered. The rest
  // runs from the main loop, since this may be called from a signal of the window or the operation.
  void Settle(std::optional<std::string> failure) {
    if (stage_ == Stage::kDone) return;
    stage_ = Stage::kDone;
    render_timer_.Remove();
    print_timer_.Remove();
    failed_signal_.Disconnect();
    finished_signal_.Disconnect();
    destroy_signal_.Disconnect();
    crash_signal_.Disconnect();
    Post([self = std::move(self_), failure = std::move(failure)] {
      self->RemoveWaiter();
      self->CloseDialog();
      if (framework::Window* window = self->app_.GetWindow(self->label_)) window->Destroy();
      self->operation_ = GRef<WebKitPrintOperation>();
      if (failure) {
        self->responder_.Reject(*failure);
      } else {
        self->responder_.Resolve(nullptr);
      }
    });
  }

  framework::App& app_;
  PrintJobs& jobs_;
  const std::string label_;
  const std::optional<std::string> printer_;
  const double width_mm_;
  const std::optional<std::string> dialog_over_;
  framework::Responder responder_;
  Stage stage_ = Stage::kRendering;
  double height_px_ = 0;
  std::shared_ptr<HtmlJob> self_;
  GRef<WebKitPrintOperation> operation_;
  GRef<GtkWidget> dialog_;
  SourceId render_timer_, print_timer_;
  SignalConnection destroy_signal_, crash_signal_, failed_signal_, finished_signal_;
  SignalConnection response_signal_, dialog_gone_signal_;
};

}  // namespace

double PrintWindowWidth(double width_mm) { return std::max(width_mm / kMmPerInch * kCssPixelsPerInch, 200.0); }

double PageHeightInches(double height_px) { return std::max(height_px / kCssPixelsPerInch + 0.2, 1.0); }

double PageWidthMm(double width_mm, const velmora::Result<PrinterInfo>& printer) {
  if (printer && printer->paperWidthMm > 20.0) return std::min(width_mm, printer->paperWidthMm);
  return width_mm;
}

std::optional<std::string> NonBlankPrinterName(const std::optional<std::string>& name) {
  if (!name || TrimWhiteSpace(*name).empty()) return std::nullopt;
  return name;
}

bool IsUsableHeight(double height_px) { return std::isfinite(height_px) && height_px > 0; }

bool IsUsableWidth(double width_mm) { return std::isfinite(width_mm) && width_mm > 0; }

std::string PrintPageScript(std::string_view html) {
  // The bridge object is taken before document.open() replaces the document's content.
  return R"JS((() => {
  const bridge = window.__VELMORA__;
  document.open();
  document.write()JS" +
         boost::json::serialize(boost::json::string(html)) + R"JS();
  document.close();
  (async () => {
    try {
      await document.fonts.ready;
    } catch (e) {
    }
    const pending = Array.from(document.images).filter((image) => !image.complete).map((image) =>
      new Promise((done) => {
        image.addEventListener('load', done, {once: true});
        image.addEventListener('error', done, {once: true});
      }));
    await Promise.all(pending);
    // The document element's box is as tall as the content; scrollHeight never drops below the window.
    const height = Math.ceil(document.documentElement.getBoundingClientRect().height);
    await bridge.invoke('print_ready', {height});
  })();
})();)JS";
}

std::string PrintFailureText(bool printer_not_found, std::string_view error) {
  if (printer_not_found) return "printer unavailable";
  return "print failed (Err(" + std::string(error) + "), COREWEBVIEW2_PRINT_STATUS(2))";
}

void PrintHtml(framework::App& app, PrintJobs& jobs, std::string html, std::optional<std::string> printer,
               double width_mm, std::optional<std::string> dialog_over, framework::Responder responder) {
  const uint64_t id = jobs.next_id.fetch_add(1);
  auto job = std::make_shared<HtmlJob>(app, jobs, "print-" + std::to_string(id), std::move(printer), width_mm,
                                       std::move(dialog_over), std::move(responder));
  job->Start(html);
}

}  // namespace velmora::printing
