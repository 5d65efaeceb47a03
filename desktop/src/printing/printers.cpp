/*
 * Asks CUPS about printers and sends raw documents to them. A requested name first goes through
 * ResolvePrinterName, which trims it or falls back to the default printer; PrintRawJob alone takes
 * its name as given. ReadPrinterInfo collects the spooler's figures in a MediaReport,
 * MetricsFromMedia turns them into millimetres, and WritePrinterInfoReply turns the result into
 * JSON. Functions that query the spooler open their own connection and hold it, with what they
 * fetched, in owning pointers that release on every return path.
 */
#include "printing/printers.h"

#include <cups/cups.h>

#include <boost/json/object.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "framework/utf8_text.h"

namespace velmora::printing {

namespace {

using velmora::MakeError;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

// cupsGetNamedDest hands out a single allocated destination, so it is freed as an array of one,
// together with its name and options.
struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

struct DestInfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfo = std::unique_ptr<cups_dinfo_t, DestInfoFree>;

// A connection of its own to the spooler the environment names (CUPS_SERVER, client.conf, or the local
// one), so concurrent jobs never share one.
Connection Connect() {
  // The connection is blocking, and connecting is given up after 30000 ms; the result is then
  // null, which callers must test before use.
  return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                                 nullptr));
}

// The spooler's last message on this thread, or the system's when no request was made.
std::string SpoolerMessage(bool connected) {
  if (!connected) return std::string("cannot reach the print spooler: ") + std::strerror(errno);
  const char* text = cupsLastErrorString();
  return text && *text ? text : "unknown spooler error";
}

// Decodes one UTF-8 sequence at `pos`; 0 when it is not well-formed.
char32_t DecodeAt(std::string_view s, size_t pos, size_t* length) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(pos);
  // The lead byte's high bits give the sequence length; a stray continuation byte gives 0.
  // Example: C2 A0 has length 2, the mask 0x7F >> 2 keeps 2 from the lead, and (2 << 6) | 0x20 is
  // 0xA0, the no-break space.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || pos + n > s.size()) return 0;
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    // `length` stays untouched on failure, so the caller's preset of 1 remains in force.
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  *length = n;
  return cp;
}

// Unicode's White_Space property.
bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string TrimWhiteSpace(std::string_view s) {
  size_t begin = 0;
  size_t end = 0;  // one past the last character that is not white space
  size_t pos = 0;
  bool seen = false;
  while (pos < s.size()) {
    size_t length = 1;
    const char32_t c = DecodeAt(s, pos, &length);
    // A malformed byte decodes to 0 and counts as text of length 1, so the scan moves on by one
    // byte and never trims it away. White space between words is kept, since `end` moves past it
    // at the next text character.
    const bool space = length > 0 && c != 0 && IsWhiteSpace(c);
    if (!space) {
      if (!seen) begin = pos;
      seen = true;
      end = pos + length;
    }
    pos += length;
  }
  return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

namespace {

// Tenths of a millimetre from hundredths, halves away from zero.
double RoundToTenth(int hundredths) { return std::round(static_cast<double>(hundredths) / 10.0) / 10.0; }

// Returns the horizontal resolution in dots per inch, or 0 when the printer names no default,
// which callers treat as an error. A value per centimetre is converted: 80 dots per cm gives
// 203.2, rounded to 203.
int DefaultDpi(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  ipp_attribute_t* attr = cupsFindDestDefault(http, dest, info, "printer-resolution");
  if (!attr) return 0;
  int yres = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  const int xres = ippGetResolution(attr, 0, &yres, &units);
  if (units == IPP_RES_PER_CM) return static_cast<int>(std::lround(xres * 2.54));
  return xres;
}

}  // namespace

// A blank name counts as absent. Unlike NonBlankPrinterName, this returns the name trimmed.
velmora::Result<std::string> ResolvePrinterName(const std::optional<std::string>& name) {
  if (name) {
    std::string trimmed = TrimWhiteSpace(*name);
    if (!trimmed.empty()) return trimmed;
  }
  if (auto fallback = DefaultPrinterName()) return *fallback;
  return MakeError("no default printer");
}

std::optional<std::string> DefaultPrinterName() {
  Connection http = Connect();
  if (!http) return std::nullopt;
  // A null name asks CUPS for the default destination.
  Dest dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
  if (!dest || !dest->name || !*dest->name) return std::nullopt;
  return framework::ToDisplayText(dest->name);
}

// Names that are not valid UTF-8 are dropped, so the list may be shorter than the spooler's; the
// order is kept.
std::vector<std::string> PrinterNames(const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (framework::IsValidUtf8(entry)) names.push_back(entry);
  }
  return names;
}

// An unreachable spooler gives an empty list, the same as having no printers.
std::vector<std::string> ListPrinters() {
  Connection http = Connect();
  if (!http) return {};
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http.get(), &dests);
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) {
    // An instance is a saved set of options for a printer already listed.
    if (dests[i].instance || !dests[i].name) continue;
    entries.emplace_back(dests[i].name);
  }
  // The names were copied into `entries` above, so the array can go before they are filtered.
  cupsFreeDests(count, dests);
  return PrinterNames(entries);
}

velmora::Result<PrinterInfo> MetricsFromMedia(std::string name, const MediaReport& media) {
  if (media.dpi <= 0) return MakeError("printer reported no resolution");
  // Widths and margins are in hundredths of a millimetre. Example: width 8000 with margins of 300
  // on both sides leaves 7400 printable, reported as 80.0 mm paper, 74.0 mm printable and a left
  // offset of 3.0 mm.
  const int printable = media.width - media.left - media.right;
  PrinterInfo info;
  info.name = std::move(name);
  info.paperWidthMm = RoundToTenth(std::max(media.width, printable));
  info.printableWidthMm = RoundToTenth(printable);
  info.offsetLeftMm = RoundToTenth(media.left);
  info.dpi = media.dpi;
  return info;
}

velmora::Result<PrinterInfo> ReadPrinterInfo(const std::optional<std::string>& requested) {
  auto name = ResolvePrinterName(requested);
  if (!name) return name.error();
  // An unreachable spooler, an unknown name and missing printer details all give this same text.
  const auto not_found = [&] { return MakeError("printer «" + *name + "» not found"); };
  Connection http = Connect();
  if (!http) return not_found();
  Dest dest(cupsGetNamedDest(http.get(), name->c_str(), nullptr));
  if (!dest) return not_found();
  // Declared after the connection and the destination, so it is released before them.
  DestInfo info(cupsCopyDestInfo(http.get(), dest.get()));
  if (!info) return not_found();
  MediaReport media;
  media.dpi = DefaultDpi(http.get(), dest.get(), info.get());
  // Checked here as well as in MetricsFromMedia, so a missing resolution is reported ahead of a
  // missing paper size.
  if (media.dpi <= 0) return MakeError("printer reported no resolution");
  cups_size_t size{};
  if (!cupsGetDestMediaDefault(http.get(), dest.get(), info.get(), 0, &size) || size.width <= 0) {
    return MakeError("printer reported no paper size");
  }
  media.width = size.width;
  media.left = size.left;
  media.right = size.right;
  return MetricsFromMedia(*name, media);
}

// Only an explicit "false" from the spooler means no. No default printer, no connection, an
// unknown name or an absent option all answer true.
bool PrinterAcceptsJobs(const std::optional<std::string>& requested) {
  auto name = ResolvePrinterName(requested);
  if (!name) return true;
  Connection http = Connect();
  if (!http) return true;
  Dest dest(cupsGetNamedDest(http.get(), name->c_str(), nullptr));
  if (!dest) return true;
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  return accepting == nullptr || std::string_view(accepting) != "false";
}

velmora::Result<boost::json::value> WritePrinterInfoReply(const velmora::Result<PrinterInfo>& result) {
  if (!result) return result.error();
  boost::json::object reply;
  reply["name"] = result->name;
  reply["paperWidthMm"] = result->paperWidthMm;
  reply["printableWidthMm"] = result->printableWidthMm;
  reply["offsetLeftMm"] = result->offsetLeftMm;
  reply["dpi"] = result->dpi;
  return boost::json::value(std::move(reply));
}

velmora::Result<void> PrintRawJob(const std::string& name, const std::vector<uint8_t>& bytes) {
  Connection http = Connect();
  Dest dest(http ? cupsGetNamedDest(http.get(), name.c_str(), nullptr) : nullptr);
  if (!dest) return MakeError("printer «" + name + "» not found: " + SpoolerMessage(bool(http)));
  // The spooler's own spelling of the queue name is used for every later call.
  const std::string queue = dest->name;
  const std::string document(kRawDocumentName);

  // The calls must run in this order on one connection: create the job, start its document, write
  // the data, finish the document. A job number of 0 or less means none was created.
  const int job = cupsCreateJob(http.get(), queue.c_str(), document.c_str(), 0, nullptr);
  if (job <= 0) return MakeError("StartDocPrinter failed");

  size_t written = 0;
  if (cupsStartDocument(http.get(), queue.c_str(), job, document.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // A job without its document would wait in the queue for ever.
    cupsCancelJob2(http.get(), queue.c_str(), job, 0);
    return MakeError("WritePrinter wrote 0 of " + std::to_string(bytes.size()) + " bytes");
  }
  constexpr size_t kChunk = 64 * 1024;
  while (written < bytes.size()) {
    const size_t n = std::min(kChunk, bytes.size() - written);
    if (cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data() + written), n) !=
        HTTP_STATUS_CONTINUE) {
      break;
    }
    // Counted only once CUPS has accepted the whole chunk. Example: 150000 bytes go as 65536,
    // 65536 and 18928; if the second is refused, the error reports 65536 of 150000.
    written += n;
  }
  // Called even after a failed write, to end the request; the short count is then reported in
  // preference to this status.
  const ipp_status_t finished = cupsFinishDocument(http.get(), queue.c_str());
  if (written != bytes.size()) {
    return MakeError("WritePrinter wrote " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                     " bytes");
  }
  // The spooler may still refuse the document at its end; the receipt is then lost, so it is a failure.
  if (finished > IPP_STATUS_OK_CONFLICTING) return MakeError("EndDocPrinter failed: " + SpoolerMessage(true));
  return {};
}

}  // namespace velmora::printing
