/*
 * Checks log text in three layers: the quoting of one value, a full line with time, level, message
 * and attributes, and the level filter of a Logger whose sink is a lambda. The line test switches
 * the time zone of the whole process, because the time is written in local time. Its instant is
 * fixed, so the full line can be compared.
 */
#include "base/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base {
namespace {

using kesto::testing::PrintTo;

struct ValueCase {
  std::string name;
  std::string value;
  std::string written;
};

class LogValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(LogValueTest, QuotesOnlyWhatWouldBreakTheLine) {
  std::string out;
  AppendLogValue(out, GetParam().value);
  EXPECT_EQ(out, GetParam().written);
}

// A space, an equals sign, a quote, a control byte or a broken byte brings on quotes, and so does
// an empty value; Persian letters alone do not. The input \x02 is split from 12 because a C++ hex
// escape takes in all hex digits that follow.
INSTANTIATE_TEST_SUITE_P(Values, LogValueTest,
                         ::testing::ValuesIn(std::vector<ValueCase>{
                             {"plain", "tcp:127.0.0.1:7799", "tcp:127.0.0.1:7799"},
                             {"empty", "", "\"\""},
                             {"space", "scale connected", "\"scale connected\""},
                             {"equals", "a=b", "\"a=b\""},
                             {"quote_and_backslash", "say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
                             {"control_bytes",
                              "\x02"
                              "12\r\n",
                              "\"\\x0212\\r\\n\""},
                             {"broken_utf8", "ab\xff", "\"ab\\xff\""},
                             {"persian_without_space", "\xd9\x85\xd8\xaa\xd8\xb5\xd9\x84",
                              "\xd9\x85\xd8\xaa\xd8\xb5\xd9\x84"},
                             {"persian_with_space", "\xd9\x85 \xd8\xaa", "\"\xd9\x85 \xd8\xaa\""},
                             {"no_break_space",
                              "a\xc2\xa0"
                              "b",
                              "\"a\\u00a0b\""},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(LoggerTest, WritesTimeLevelMessageAndAttributesInOrder) {
  // A change of TZ is followed by tzset before a line is formatted, so that the C library takes up
  // the new zone.
  setenv("TZ", "Asia/Tehran", 1);
  tzset();
  // 2026-11-18T18:27:50.120Z is 21:57:50.120 in Tehran (+03:30, no summer time).
  auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1795026470120));
  std::string line =
      Logger::FormatLine(at, LogLevel::kWarn, "scale open failed",
                         {{"transport", "serial:/dev/ttyS0@9600"}, {"err", "no such file"}, {"n", 5}});
  EXPECT_EQ(line,
            "time=2026-11-18T21:57:50.120+03:30 level=WARN msg=\"scale open failed\" "
            "transport=serial:/dev/ttyS0@9600 err=\"no such file\" n=5\n");
  setenv("TZ", "UTC", 1);
  tzset();
  // A zero offset is written as Z, and an empty optional error as nil in angle brackets, without
  // quotes.
  EXPECT_EQ(Logger::FormatLine(at, LogLevel::kInfo, "x", {{"err", std::optional<Error>{}}}),
            "time=2026-11-18T18:27:50.120Z level=INFO msg=x err=<nil>\n");
  unsetenv("TZ");
  tzset();
}

TEST(LoggerTest, DropsRecordsBelowItsLevel) {
  std::vector<std::string> lines;
  auto capture = [&](std::string_view l) { lines.emplace_back(l); };
  // Both loggers write to one vector, so the indexes below follow the order of the calls that pass
  // the filter.
  Logger info(LogLevel::kInfo, capture);
  info.Debug("hidden");
  info.Info("shown");
  info.Error("also shown");
  Logger debug(LogLevel::kDebug, capture);
  debug.Debug("debug shown");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("level=INFO msg=shown"), std::string::npos);
  EXPECT_NE(lines[1].find("level=ERROR"), std::string::npos);
  EXPECT_NE(lines[2].find("level=DEBUG msg=\"debug shown\""), std::string::npos);
  Logger::Discard().Error("nowhere");
}

}  // namespace
}  // namespace kesto::base
