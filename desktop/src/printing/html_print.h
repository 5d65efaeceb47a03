// The HTML print: a hidden print window on the embedded page "print-host.html" receives the receipt,
// reports its rendered height with "print_ready", and its web view is printed with a page as wide as
// the receipt and as tall as its content, no margins. Silently on the named printer; or, for the
// dialog, GTK's print dialog opens over the calling window with that page and printer offered, and the
// print window's view is printed as the operator chose. The dialog is answered through its response
// signal, never a nested main loop, so the calling page and the rest of the program go on meanwhile.
// The window (and the dialog) are destroyed when the job ends, whatever the outcome.
// Thread: the GTK main thread; the printer metrics are read on a worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/responder.h"
#include "printing/print_jobs.h"
#include "printing/printers.h"

namespace velmora::printing {

// How long a print page may take to report its height, and the printer to finish the job.
inline constexpr int kRenderTimeoutMs = 15000;
inline constexpr int kPrintTimeoutMs = 60000;

// The print window's inner width in logical pixels for a receipt `width_mm` wide (at least 200).
double PrintWindowWidth(double width_mm);
// The page height in inches for a rendered height in CSS pixels (at least one inch).
double PageHeightInches(double height_px);
// The page width in millimetres: the receipt's, narrowed to the printer's paper when the printer is
// known and wider than 20 mm.
double PageWidthMm(double width_mm, const velmora::Result<PrinterInfo>& printer);
// None when the name is absent or blank after trimming; otherwise the name as given, untrimmed.
std::optional<std::string> NonBlankPrinterName(const std::optional<std::string>& name);
// Whether a reported height can size a page: finite and positive.
bool IsUsableHeight(double height_px);
// Whether a requested receipt width can size a print window and its page: finite and positive.
bool IsUsableWidth(double width_mm);

// The script evaluated in the print window: writes the receipt into the page, waits for its fonts and
// images and reports the height of the document element.
std::string PrintPageScript(std::string_view html);

// The outcome text of a print that the web view reported as failed.
std::string PrintFailureText(bool printer_not_found, std::string_view error);

// `print_html`: prints `html` on `printer` (as the caller passed it) and answers null or one text
// through `responder` when the job has ended. With `dialog_over` (the label of the calling window) the
// print dialog asks first; a dialog closed without printing answers null, as the dialog way never fails.
void PrintHtml(framework::App& app, PrintJobs& jobs, std::string html, std::optional<std::string> printer,
               double width_mm, std::optional<std::string> dialog_over, framework::Responder responder);

}  // namespace velmora::printing
