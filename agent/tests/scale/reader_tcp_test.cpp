#include "scale/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/scale_health.h"
#include "scale/reader_harness.h"
#include "scale/tcp_link.h"
#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::Peer;
using testing::RecordingRecord;
using testing::RunningReader;
using testing::WaitUntil;

struct Rig {
  explicit Rig(ReaderSettings settings = {}) {
    auto r = Reader::New(NewTCPTransport(peer.address()), record, log.logger(), std::move(settings), clock);
    EXPECT_TRUE(r) << r.error().message;
    reader = std::move(*r);
    reader->SetBackoff(20ms, 80ms);
  }
  Peer peer;
  RecordingRecord record;
  LogCapture log;
  base::SystemClock clock;
  std::unique_ptr<Reader> reader;
};

struct StreamCase {
  std::string name;
  std::vector<std::string> sends;  // each sent on its own, with a pause between
  std::vector<std::int64_t> weights;
};

class ReaderStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReaderStreamTest, TurnsTheByteStreamIntoReadings) {
  Rig rig;
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  ASSERT_TRUE(WaitUntil([&] { return rig.record.connected(); }));
  EXPECT_EQ(rig.record.health(), base::kHealthConnected);
  for (const auto& bytes : GetParam().sends) {
    rig.peer.Send(bytes);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() >= GetParam().weights.size(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.record.weights(), GetParam().weights);
  EXPECT_TRUE(WaitUntil(
      [&] { return rig.log.Matching("msg=\"scale connected\" transport=tcp:127.0.0.1:").size() == 1; }));
}

std::vector<std::string> Bytes(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ReaderStreamTest,
    ::testing::ValuesIn(std::vector<StreamCase>{
        // The first frame's start may have been missed, so bytes before the first terminator are dropped.
        {"whole_frames", {"99 kg\r\n", "  1234 kg\r\n", "-12.5\r\n"}, {1234, -13}},
        {"split_frames", {"\r\n12", "34 k", "g\r", "\n56\r\n"}, {1234, 56}},
        {"byte_at_a_time", Bytes("\r\n+ 12 kg\r\n7\r\n"), {12, 7}},
        {"many_in_one_chunk", {"\r\n1\r\n2\r\n3\r\n"}, {1, 2, 3}},
    }),
    [](const auto& row) { return row.param.name; });

TEST(ReaderTest, ReconnectsAfterThePeerCloses) {
  Rig rig;
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  rig.peer.Send("\r\n10\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 1; }));
  rig.peer.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return rig.record.disconnects() == 1; }));
  auto healths = rig.record.healths();
  EXPECT_EQ(healths.at(1), base::kHealthNoConnection);
  ASSERT_TRUE(rig.peer.Accept());
  ASSERT_TRUE(WaitUntil([&] { return rig.record.connected(); }));
  // A new session starts a new framer: it waits for the first terminator again.
  rig.peer.Send("20\r\n30\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 2; }));
  EXPECT_EQ(rig.record.weights(), (std::vector<std::int64_t>{10, 30}));
  EXPECT_EQ(rig.log.Matching("msg=\"scale read ended\"").size(), 1u);
  EXPECT_EQ(rig.log.Matching("msg=\"scale connected\"").size(), 2u);
  running.Stop();
  EXPECT_FALSE(rig.record.connected());
  // The stop itself is no read failure.
  EXPECT_EQ(rig.log.Matching("msg=\"scale read ended\"").size(), 1u);
}

TEST(ReaderTest, BacksOffBetweenFailedOpens) {
  RecordingRecord record;
  LogCapture log;
  base::SystemClock clock;
  std::string address;
  {
    Peer closed;  // a port that was just free
    address = closed.address();
  }
  auto reader = Reader::New(NewTCPTransport(address), record, log.logger(), {}, clock);
  ASSERT_TRUE(reader);
  (*reader)->SetBackoff(40ms, 160ms);
  RunningReader running(**reader);
  ASSERT_TRUE(WaitUntil([&] { return log.TimesOf("scale open failed").size() >= 8; }, 5s));
  running.Stop();
  auto times = log.TimesOf("scale open failed");
  // Waits of 40, 80, 160, 160, ... ms: the doubling is capped. A busy machine only lengthens a wait,
  // so each is checked against its floor, and the cap by the shortest of the capped waits: doubled on,
  // none of waits 3 to 6 would be shorter than 320 ms.
  std::vector<std::chrono::milliseconds> floor = {40ms, 80ms, 160ms, 160ms, 160ms, 160ms, 160ms};
  auto shortest_capped = std::chrono::milliseconds::max();
  for (std::size_t i = 0; i < floor.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]);
    EXPECT_GE(gap, floor[i]) << "wait " << i;
    if (i >= 3) shortest_capped = std::min(shortest_capped, gap);
  }
  EXPECT_LT(shortest_capped, 320ms);
  auto lines = log.Matching("scale open failed");
  EXPECT_NE(lines[0].find("level=WARN"), std::string::npos);
  EXPECT_NE(lines[0].find("transport=tcp:" + address), std::string::npos);
  EXPECT_NE(lines[0].find("err=\"dial tcp " + address + ": Connection refused\""), std::string::npos)
      << lines[0];
  EXPECT_FALSE(record.connected());
  EXPECT_EQ(record.health(), base::kHealthNoConnection);
}

TEST(ReaderTest, WritesTheDemandCommandOnItsInterval) {
  ReaderSettings settings;
  settings.mode = "demand";
  settings.demand_command_hex = "05 0a";
  settings.demand_interval_ms = 100;
  Rig rig(settings);
  // Taken before the reader starts: it cannot have connected earlier, whereas the moment this thread
  // sees the accept may come late on a loaded machine.
  auto started = std::chrono::steady_clock::now();
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  std::string sent = rig.peer.Receive(10s);
  auto first_at = std::chrono::steady_clock::now();
  EXPECT_EQ(sent.substr(0, 2), "\x05\n");
  EXPECT_GE(first_at - started, 100ms);  // nothing is sent at once
  // A late reader of the socket finds several commands in one read.
  for (int i = 0; i < 20 && sent.size() < 8; ++i) sent += rig.peer.Receive(10s);
  EXPECT_EQ(sent.substr(0, 8), "\x05\n\x05\n\x05\n\x05\n");
  // Answers are read as usual.
  rig.peer.Send("\r\n42\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 1; }));
}

TEST(ReaderTest, ReadsWithoutSendingWhenTheCommandIsNotHex) {
  ReaderSettings settings;
  settings.mode = "demand";
  settings.demand_command_hex = "0g";
  settings.demand_interval_ms = 20;
  Rig rig(settings);
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  ASSERT_TRUE(WaitUntil([&] { return !rig.log.Matching("invalid demandCommandHex").empty(); }));
  EXPECT_NE(rig.log.Matching("invalid demandCommandHex")[0].find("level=ERROR"), std::string::npos);
  EXPECT_EQ(rig.peer.Receive(150ms), "");
  rig.peer.Send("\r\n7\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 1; }));
}

TEST(ReaderTest, CountsUnreadableFramesIntoTheHealthText) {
  Rig rig;
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  rig.peer.Send("\r\n");
  for (int i = 1; i <= 5; ++i) rig.peer.Send("abc\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.parse_errors() == 5; }));
  EXPECT_EQ(rig.record.health(), base::kHealthConnected);
  rig.peer.Send("abc\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.parse_errors() == 6; }));
  EXPECT_EQ(rig.record.health(), base::kHealthBadFormat);
  rig.peer.Send("5\r\n");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 1; }));
  EXPECT_EQ(rig.record.parse_errors(), 0);
  auto sniff = rig.reader->Sniff();
  ASSERT_EQ(sniff.size(), 7u);
  EXPECT_FALSE(sniff[0].Parsed);
  EXPECT_EQ(sniff[0].Err, "frame does not match profile: \"abc\"");
  EXPECT_TRUE(sniff[6].Parsed);
  EXPECT_EQ(sniff[6].Err, "");
}

TEST(ReaderTest, FrameBufferKeepsTheNewestFiftyAndShowsBytes) {
  Rig rig;
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  std::string burst = "\r\n";
  for (int i = 1; i <= 60; ++i) burst += std::to_string(i) + "\r\n";
  rig.peer.Send(burst);
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 60; }));
  auto sniff = rig.reader->Sniff();
  ASSERT_EQ(sniff.size(), 50u);
  EXPECT_EQ(sniff.front().ASCII, "11");
  EXPECT_EQ(sniff.back().ASCII, "60");

  // A good frame and then 300 bytes without a terminator: the dropped bytes come first.
  rig.peer.Send(
      "\x02"
      "1234\r\n" +
      std::string(300, '9'));
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 61; }));
  sniff = rig.reader->Sniff();
  ASSERT_EQ(sniff.size(), 50u);
  const RawFrame& dropped = sniff[48];
  const RawFrame& good = sniff[49];
  EXPECT_FALSE(dropped.Parsed);
  EXPECT_EQ(dropped.Err, "frame longer than 256 bytes, dropped");
  EXPECT_EQ(dropped.ASCII, "");
  EXPECT_EQ(dropped.Hex, "");
  EXPECT_TRUE(good.Parsed);
  EXPECT_EQ(good.ASCII, ".1234");
  EXPECT_EQ(good.Hex, "02313233340d0a");
  // The drop counted as a failure, and the good frame after it reset the count.
  EXPECT_EQ(rig.record.parse_errors(), 0);
}

TEST(ReaderTest, TakesANewProfileWhileFramesStream) {
  Rig rig;
  RunningReader running(*rig.reader);
  ASSERT_TRUE(rig.peer.Accept());
  rig.peer.Send("\r\n1\r\n2\r\n3");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 2; }));

  Profile bad = GenericKGProfile();
  bad.terminator = "\\q";
  EXPECT_FALSE(rig.reader->Reconfigure(bad));
  Profile semicolon = GenericKGProfile();
  semicolon.terminator = ";";
  semicolon.multiplier = 1000;
  ASSERT_TRUE(rig.reader->Reconfigure(semicolon));
  // "3" was cut in half by the change and is lost; the new framer waits for its first terminator.
  rig.peer.Send("4\r\n;5;6;");
  ASSERT_TRUE(WaitUntil([&] { return rig.record.weights().size() == 4; }));
  EXPECT_EQ(rig.record.weights(), (std::vector<std::int64_t>{1, 2, 5000, 6000}));
  auto sniff = rig.reader->Sniff();
  ASSERT_EQ(sniff.size(), 4u);
  EXPECT_EQ(sniff[0].Hex, "310d0a");
  EXPECT_EQ(sniff[3].Hex, "363b");
}

TEST(ReaderTest, RefusesABadProfileAtConstruction) {
  RecordingRecord record;
  base::SystemClock clock;
  ReaderSettings settings;
  settings.profile.frameRegex = "(?P<x>\\d+)";
  auto reader = Reader::New(NewTCPTransport("127.0.0.1:1"), record, base::Logger::Discard(), settings, clock);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message, "frameRegex must contain a group named w");
}

}  // namespace
}  // namespace kesto::scale
