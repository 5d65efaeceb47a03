// The spooler behind the printing commands: the default printer, the printer list, a printer's paper
// metrics and raw jobs, through CUPS. Printer names are handed to libcups only, never to a shell or a
// command line. Every call opens its own connection to the spooler and releases it on every path.
// Thread: any; each call blocks for its spooler requests.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace velmora::printing {

// The metrics of one printer, as `printer_info` answers them.
struct PrinterInfo {
  std::string name;  // the name actually used, after the printer-name rule
  double paperWidthMm = 0;
  double printableWidthMm = 0;
  double offsetLeftMm = 0;
  int32_t dpi = 0;
};

// What the spooler reports of a printer's default media and resolution. Lengths are in hundredths of a
// millimetre, as CUPS gives them.
struct MediaReport {
  int width = 0;
  int left = 0;
  int right = 0;
  int dpi = 0;
};

// The text without its leading and trailing Unicode white space.
std::string TrimWhiteSpace(std::string_view text);

// The printer-name rule: a given name trimmed of Unicode white space when anything is left, otherwise
// the default printer; "no default printer" when there is none.
velmora::Result<std::string> ResolvePrinterName(const std::optional<std::string>& name);

// The default printer's name, or none.
std::optional<std::string> DefaultPrinterName();

// Names of the printers the spooler lists, in its order; a name that is not valid UTF-8 is left out.
std::vector<std::string> PrinterNames(const std::vector<std::string>& entries);

// `list_printers`: the installed printers' names; empty when the spooler cannot be asked.
std::vector<std::string> ListPrinters();

// The widths of a printer from its reported media, rounded to 0.1 mm; fails when the resolution is not
// positive ("printer reported no resolution").
velmora::Result<PrinterInfo> MetricsFromMedia(std::string name, const MediaReport& media);

// `printer_info`: the metrics of the named printer (or the default one) from its default media and
// resolution.
velmora::Result<PrinterInfo> ReadPrinterInfo(const std::optional<std::string>& name);

// Whether the spooler takes jobs for the printer (the named one, or the default): false only when it
// says it does not; an unknown printer or an unreachable spooler answers true, and printing then
// reports its own failure. Blocks on the spooler.
bool PrinterAcceptsJobs(const std::optional<std::string>& name);

// The reply of `printer_info`: the object with its keys in order, or the failure text.
velmora::Result<boost::json::value> WritePrinterInfoReply(const velmora::Result<PrinterInfo>& result);

// The document name of every raw job.
inline constexpr std::string_view kRawDocumentName = "Velmora POS receipt";

// One raw job with all of `bytes` to the printer `name` (already resolved); blocks until the spooler
// has taken the whole document or refused it.
velmora::Result<void> PrintRawJob(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace velmora::printing
