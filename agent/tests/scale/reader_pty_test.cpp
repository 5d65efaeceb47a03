/*
 * Runs the serial reader against a pseudo-terminal in place of a real port, so the real open,
 * configure and read calls are exercised without hardware. Two tests run a whole reader on its own
 * thread and watch it through the record and the captured log. The others open a transport
 * directly and compare the exact error text. Bytes written to the master arrive as input on the
 * slave, which the code under test opens by path.
 */
#include "scale/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

#include "base/scale_health.h"
#include "scale/reader_harness.h"
#include "scale/serial_port.h"
#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RecordingRecord;
using testing::RunningReader;
using testing::WaitUntil;

// A pseudo-terminal pair; the reader opens the slave by name, the test plays the indicator on the master.
class Pty {
 public:
  Pty() {
    char name[256] = {};
    EXPECT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    name_ = name;
    // Only the reader keeps the slave open, as a real port would be.
    ::close(slave_);
    slave_ = -1;
  }
  // Hangup leaves -1 behind, so the descriptor is not closed twice; by then its number could
  // belong to another open file.
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& name() const { return name_; }
  void Send(std::string_view bytes) {
    EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void Hangup() {
    ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// Opens on an io_context that outlives every stream the tests open, since a stream is bound to it.
base::Result<std::unique_ptr<Stream>> OpenNow(Transport& t) {
  static boost::asio::io_context io;
  // A run that ends for lack of work leaves the context stopped. Without the restart, the next
  // call's run would return at once and f.get() would block forever.
  io.restart();
  auto f = boost::asio::co_spawn(io, t.Open(base::Context::Background()), boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(ReaderPtyTest, ReadsFramesFromASerialPortAndNoticesItGoing) {
  Pty pty;
  RecordingRecord record;
  LogCapture log;
  base::SystemClock clock;
  SerialSettings serial{pty.name(), 9600, 8, "none", 1};
  auto reader = Reader::New(NewSerialTransport(serial), record, log.logger(), {}, clock);
  ASSERT_TRUE(reader);
  (*reader)->SetBackoff(20ms, 40ms);
  // Declared last, so it is destroyed first: the reader's thread is joined before the record, log,
  // clock and pty it uses go away.
  RunningReader running(**reader);
  ASSERT_TRUE(WaitUntil([&] {
    return log.Matching("msg=\"scale connected\" transport=serial:" + pty.name() + "@9600").size() == 1;
  }));
  EXPECT_TRUE(record.connected());
  // Raising RTS and DTR fails on a pseudo-terminal; that must not end the session.
  EXPECT_EQ(log.Matching("scale read ended").size(), 0u);
  // "77" precedes the first terminator and is dropped, since the frame's start may have been
  // missed. "12" and ".5" arrive in separate writes and must be joined to 12.5, which rounds to
  // 13.
  pty.Send("77\r\n  1234 kg\r\n");
  pty.Send("12");
  pty.Send(".5\r\n");
  ASSERT_TRUE(WaitUntil([&] { return record.weights().size() == 2; }));
  EXPECT_EQ(record.weights(), (std::vector<std::int64_t>{1234, 13}));
  pty.Hangup();
  ASSERT_TRUE(WaitUntil([&] { return !record.connected(); }));
  EXPECT_EQ(record.health(), base::kHealthNoConnection);
  // With the master closed, the slave's path can no longer be opened, so the retry after the lost
  // session fails. That failure is logged as an open error and must not add a second "scale read
  // ended".
  ASSERT_TRUE(WaitUntil([&] { return !log.Matching("scale open failed").empty(); }));
  EXPECT_EQ(log.Matching("scale read ended").size(), 1u);
}

TEST(ReaderPtyTest, OpensThePortExclusively) {
  Pty pty;
  auto first = NewSerialTransport({pty.name(), 9600, 8, "", 1});
  auto second = NewSerialTransport({pty.name(), 9600, 8, "", 1});
  auto a = OpenNow(*first);
  ASSERT_TRUE(a) << a.error().message;
  auto b = OpenNow(*second);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "open " + pty.name() + ": port is in use by another program");
  (*a)->Close();
  // The transport that was refused is used again, showing that the first stream's Close releases
  // the port and that a failed open does not spoil the transport.
  auto c = OpenNow(*second);
  EXPECT_TRUE(c) << c.error().message;
}

// One row of the settings table. The port is left blank because each test fills in its own pty,
// and `name` becomes part of the gtest name, so it must be unique and hold only letters, digits
// and underscores.
struct SettingCase {
  std::string name;
  SerialSettings settings;
  std::string error;  // empty: opens
};

class SerialSettingsTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SerialSettingsTest, RefusesWhatThePortCannotTake) {
  Pty pty;
  SerialSettings s = GetParam().settings;
  s.port = pty.name();
  auto transport = NewSerialTransport(s);
  auto opened = OpenNow(*transport);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(opened) << opened.error().message;
    return;
  }
  ASSERT_FALSE(opened);
  std::string want = GetParam().error;
  // The pty's path is known only at run time, so the table writes PORT for it: "open PORT: invalid
  // data bits 9" becomes, say, "open /dev/pts/4: invalid data bits 9". Only the first PORT is
  // replaced.
  if (auto p = want.find("PORT"); p != std::string::npos) want.replace(p, 4, pty.name());
  EXPECT_EQ(opened.error().message, want);
}

// Zero baud and zero data bits must open, while zero stop bits are refused. When parity and stop
// bits are both bad, the stop bits error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Settings, SerialSettingsTest,
    ::testing::ValuesIn(std::vector<SettingCase>{
        {"defaults_of_zero", {"", 0, 0, "", 1}, ""},
        {"odd_two_stop_bits", {"", 19200, 8, "odd", 2}, ""},
        {"even", {"", 115200, 8, "even", 1}, ""},
        {"mark_parity", {"", 9600, 8, "mark", 1}, std::string(kBadParityPrefix) + "\"mark\""},
        {"stop_bits_three", {"", 9600, 8, "none", 3}, std::string(kBadStopBitsPrefix) + "3"},
        {"both_bad_keeps_stop_bits", {"", 9600, 8, "space", 0}, std::string(kBadStopBitsPrefix) + "0"},
        {"odd_baud", {"", 12345, 8, "none", 1}, "set baud rate PORT: Invalid argument"},
        {"nine_data_bits", {"", 9600, 9, "none", 1}, "open PORT: invalid data bits 9"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(SerialTransportTest, NamesTheLinkAndFailsOnAMissingPort) {
  auto t = NewSerialTransport({"/dev/ttyKESTO9", 4800, 8, "none", 1});
  EXPECT_EQ(t->Describe(), "serial:/dev/ttyKESTO9@4800");
  auto opened = OpenNow(*t);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "open /dev/ttyKESTO9: No such file or directory");
}

TEST(ReaderPtyTest, LogsTheSettingsErrorOnEveryAttempt) {
  RecordingRecord record;
  LogCapture log;
  base::SystemClock clock;
  auto reader =
      Reader::New(NewSerialTransport({"/dev/ttyS0", 9600, 8, "mark", 1}), record, log.logger(), {}, clock);
  ASSERT_TRUE(reader);
  (*reader)->SetBackoff(10ms, 20ms);
  RunningReader running(**reader);
  ASSERT_TRUE(WaitUntil([&] { return log.Matching("scale open failed").size() >= 3; }));
  // Joins the reader's thread, so the log is complete before its lines are checked.
  running.Stop();
  for (const auto& line : log.Matching("scale open failed")) {
    // The logger puts the error in quotes and escapes those inside it, so the line holds \"mark\"
    // with its backslashes.
    EXPECT_NE(line.find(std::string("err=\"") + kBadParityPrefix + "\\\"mark\\\"\""), std::string::npos)
        << line;
  }
  EXPECT_FALSE(record.connected());
}

}  // namespace
}  // namespace kesto::scale
