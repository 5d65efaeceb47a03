// The pure parts of printing: the metrics arithmetic, the printer-name rule's trimming, the list's
// name filter, and the page and window sizes of the HTML print path.
#include "printing/printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "printing/app_fonts.h"
#include "printing/html_print.h"

namespace velmora::printing {
namespace {

struct MetricsCase {
  std::string name;
  // The rows fill it as paper width, left margin, right margin and dots per inch.
  MediaReport media;  // hundredths of a millimetre
  // Expected results in millimetres; the offset is the left margin.
  double paper, printable, offset;
};

class MetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(MetricsTest, RoundsToATenthOfAMillimetre) {
  const auto& c = GetParam();
  auto info = MetricsFromMedia("P", c.media);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_DOUBLE_EQ(info->paperWidthMm, c.paper);
  EXPECT_DOUBLE_EQ(info->printableWidthMm, c.printable);
  EXPECT_DOUBLE_EQ(info->offsetLeftMm, c.offset);
  EXPECT_EQ(info->dpi, c.media.dpi);
  EXPECT_EQ(info->name, "P");
}

// Printable width is the paper less both margins: 8008 - 400 - 400 = 7208, or 72.08 mm, which
// rounds to 72.1. Margins of -100 give 5000 + 200 = 5200, and the paper is then raised to the same
// 52.0 mm so that it is never narrower than its printable part. 5805 is 58.05 mm and rounds up to
// 58.1.
INSTANTIATE_TEST_SUITE_P(
    Media, MetricsTest,
    ::testing::ValuesIn(std::vector<MetricsCase>{
        // 640, 576 and 32 dots at 203 dpi.
        {"roll_80mm_203dpi", {8008, 400, 400, 203}, 80.1, 72.1, 4.0},
        // 4960, 4760 and 100 dots at 600 dpi.
        {"a4_laser_600dpi", {20997, 423, 423, 600}, 210.0, 201.5, 4.2},
        {"printable_wider_than_paper", {5000, -100, -100, 203}, 52.0, 52.0, -1.0},
        {"halves_round_away_from_zero", {5805, 5, 0, 203}, 58.1, 58.0, 0.1},
        {"no_margins", {21000, 0, 0, 300}, 210.0, 210.0, 0.0},
    }),
    [](const auto& row) { return row.param.name; });

// Zero and negative resolutions are both turned into an error, even when the widths are good.
TEST(MetricsTest, NeedsAResolution) {
  for (int dpi : {0, -300}) {
    EXPECT_EQ(MetricsFromMedia("P", {8008, 400, 400, dpi}).error().message, "printer reported no resolution");
  }
}

struct TrimCase {
  std::string name;
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtTheEnds) {
  EXPECT_EQ(TrimWhiteSpace(GetParam().text), GetParam().trimmed);
}

// Only the ends are trimmed, by Unicode's White_Space property, which leaves out the zero-width
// space U+200B. Bytes that are not valid UTF-8 count as text: they stay, and the plain spaces
// outside them still go.
INSTANTIATE_TEST_SUITE_P(
    Names, TrimTest,
    ::testing::ValuesIn(std::vector<TrimCase>{
        {"plain", "EPSON TM-T20", "EPSON TM-T20"},
        {"ascii_around", " \t\r\nP\v\f", "P"},
        {"inner_space_kept", "  HP  LaserJet ", "HP  LaserJet"},
        {"no_break_and_ideographic", "\u00a0\u3000چاپگر\u2028", "چاپگر"},
        {"next_line_and_narrow", "\u0085\u202fP\u205f\u1680", "P"},
        {"only_space", " \u2000\u200a ", ""},
        {"zero_width_is_not_space", "\u200bP\u200b", "\u200bP\u200b"},
        {"broken_bytes_kept", " \xff P\xc3 ", "\xff P\xc3"},
    }),
    [](const auto& row) { return row.param.name; });

// The first bad name holds a UTF-8 encoded surrogate, which has the shape of a three-byte
// character but is not valid. The result keeps "b" before "a", so the list is filtered and not
// sorted.
TEST(PrinterNamesTest, LeavesOutNamesThatAreNotUtf8AndKeepsTheOrder) {
  EXPECT_EQ(PrinterNames({"b", "bad\xed\xa0\x80", "a", "چاپگر", "x\xff"}),
            (std::vector<std::string>{"b", "a", "چاپگر"}));
}

TEST(PrinterInfoReplyTest, KeysInOrderOrTheText) {
  PrinterInfo info{"roll", 80.1, 72.1, 4.0, 203};
  // The reply takes a result, so a failed lookup passes its own message through, as the last check
  // shows.
  auto reply = WritePrinterInfoReply(info);
  ASSERT_TRUE(reply);
  const auto& object = reply->as_object();
  std::vector<std::string> keys;
  for (const auto& entry : object) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "paperWidthMm", "printableWidthMm", "offsetLeftMm", "dpi"}));
  EXPECT_EQ(object.at("dpi").as_int64(), 203);
  EXPECT_DOUBLE_EQ(object.at("paperWidthMm").as_double(), 80.1);
  EXPECT_EQ(WritePrinterInfoReply(velmora::MakeError("no default printer")).error().message,
            "no default printer");
}

TEST(PrintSizesTest, WindowAndPageFollowTheReceipt) {
  // CSS counts 96 pixels to the inch: 72 / 25.4 * 96 = 272.126. For 40 mm that would be about 151,
  // so the lower limit of 200 applies.
  EXPECT_NEAR(PrintWindowWidth(72), 272.126, 0.001);
  EXPECT_EQ(PrintWindowWidth(40), 200.0);
  // 1000 / 96 = 10.4167 inches, plus 0.2 to spare. A height of 20 gives about 0.41 and is raised
  // to one inch.
  EXPECT_NEAR(PageHeightInches(1000), 10.6167, 0.0001);
  EXPECT_EQ(PageHeightInches(20), 1.0);
}

// The receipt's width is the upper limit: a 58 mm paper narrows it, an 80.1 mm one does not widen
// it. A reported 20 mm is disregarded, and a failed printer lookup also leaves the asked width.
TEST(PrintSizesTest, PageWidthNarrowsToAKnownPaper) {
  const auto paper = [](double mm) -> velmora::Result<PrinterInfo> { return PrinterInfo{"P", mm, mm, 0, 203}; };
  EXPECT_EQ(PageWidthMm(72, paper(58.0)), 58.0);
  EXPECT_NEAR(PageWidthMm(72, paper(58.0)) / 25.4, 2.283, 0.001);
  EXPECT_EQ(PageWidthMm(72, paper(80.1)), 72.0);
  EXPECT_EQ(PageWidthMm(72, paper(20.0)), 72.0);
  EXPECT_EQ(PageWidthMm(72, velmora::MakeError("printer «x» not found")), 72.0);
}

TEST(PrintSizesTest, OnlyFinitePositiveHeightsSizeAPage) {
  EXPECT_TRUE(IsUsableHeight(1));
  // Infinity and NaN need their own refusal, as they would spoil the page size worked out from the
  // height.
  for (double h : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) EXPECT_FALSE(IsUsableHeight(h)) << h;
}

TEST(PrinterNameTest, BlankMeansTheDefaultAndOthersPassUntrimmed) {
  EXPECT_EQ(NonBlankPrinterName(std::nullopt), std::nullopt);
  EXPECT_EQ(NonBlankPrinterName(""), std::nullopt);
  EXPECT_EQ(NonBlankPrinterName(" \u3000"), std::nullopt);
  // Blankness is judged with Unicode spaces in mind, but a name that has other text comes back
  // with its spaces kept.
  EXPECT_EQ(NonBlankPrinterName(" P "), " P ");
}

// When the flag says the printer was not found, the message passed along is dropped.
TEST(PrintOutcomeTest, PrinterNotFoundIsUnavailable) {
  EXPECT_EQ(PrintFailureText(true, "whatever"), "printer unavailable");
  EXPECT_EQ(PrintFailureText(false, "Print failed"), "print failed (Err(Print failed), COREWEBVIEW2_PRINT_STATUS(2))");
}

TEST(PrintScriptTest, CarriesTheReceiptAsOneStringLiteral) {
  const std::string html = "<p dir=\"rtl\">قبض</p>\n<script>'\\</script>\u2028";
  const std::string script = PrintPageScript(html);
  // Double quotes and backslashes are escaped and the newline becomes \n, while the single quote
  // and the Persian text stay as they are. The text compared ends before the U+2028.
  EXPECT_NE(script.find(R"("<p dir=\"rtl\">قبض</p>\n<script>'\\</script>)"), std::string::npos) << script;
  EXPECT_NE(script.find("getBoundingClientRect"), std::string::npos);
  EXPECT_NE(script.find("'print_ready'"), std::string::npos);
}

TEST(AppFontsTest, WritesTheBundledFontsIntoAPrivateFolder) {
  namespace fs = std::filesystem;
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char tmpl[] = "/tmp/velmora-fonts-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path folder = fs::path(tmpl) / "fonts";
  for (int round = 0; round < 2; ++round) {  // a second start replaces the files
    auto written = WriteAppFonts(framework::EmbeddedAssets(), folder);
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_EQ(written->size(), 3u);
    EXPECT_EQ((*written)[0], folder / "Vazirmatn-Regular.woff2");
    std::ifstream in((*written)[2], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The four bytes that open every WOFF2 file, so the asset's content and not just its name
    // reached the disk.
    EXPECT_EQ(bytes.str().substr(0, 4), "wOF2");
  }
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // An exact match: the owner has full access, group and others none.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);  // no temporary left
  // With no assets the call succeeds without creating the folder.
  auto none = WriteAppFonts({}, fs::path(tmpl) / "other");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(fs::path(tmpl) / "other"));
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace velmora::printing
