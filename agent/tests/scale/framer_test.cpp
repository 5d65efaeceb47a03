/*
 * Pushes chunks of bytes into a Framer and compares the frames cut from them, then the count of
 * oversized ones. The Framer carries unfinished bytes, its synced state and the count from one
 * Push to the next, so each test builds its own. Bytes ahead of the first terminator give no
 * frame, which is why many streams open with one.
 */
#include "scale/framer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::PrintTo;

// The terminator is given as raw bytes, not as escape text. The frames are those of all pushes
// joined in order, so a row does not tell which push released a frame.
struct FramerCase {
  std::string name;
  std::string term;
  std::vector<std::string> pushes;
  std::vector<std::string> frames;
  int64_t oversized = 0;
};

// A frame may hold 256 bytes: k256 sits on the limit, k257 is one past it, and k300 is well
// beyond.
const std::string k256(256, 'a');
const std::string k257(257, 'b');
const std::string k300(300, 'c');

class FramerTest : public ::testing::TestWithParam<FramerCase> {};

TEST_P(FramerTest, CutsAtTerminator) {
  const auto& c = GetParam();
  Framer framer(c.term);
  std::vector<std::string> got;
  for (const auto& bytes : c.pushes)
    for (auto& frame : framer.Push(bytes)) got.push_back(std::move(frame));
  EXPECT_EQ(got, c.frames);
  EXPECT_EQ(framer.TakeOversized(), c.oversized);
  // Taking the count also clears it, so a second call right away must give 0.
  EXPECT_EQ(framer.TakeOversized(), 0) << "the count resets once taken";
}

// In each_overflow_counts, "1" is cut, then each k300 outgrows the buffer without a terminator and
// counts once, and the next terminator ends the dropped stretch before "9". In
// oversized_frames_and_overflow_add_up, two complete frames of 257 bytes and one overflow make 3.
// Bytes dropped after an overflow, such as "tail", are not counted again.
INSTANTIATE_TEST_SUITE_P(
    Streams, FramerTest,
    ::testing::ValuesIn(std::vector<FramerCase>{
        {"unsynced_drops_first_frame", "\r\n", {"12\r", "\n34\r\n"}, {"34"}, 0},
        {"synced_joins_split_terminator", "\r\n", {"\r\n12\r", "\n34\r\n"}, {"12", "34"}, 0},
        {"tail_before_first_terminator_dropped", "\r\n", {"ng 99\r\n1\r\n2\r\n3"}, {"1", "2"}, 0},
        {"frames_split_across_many_chunks",
         "\r\n",
         {"\r", "\n1", "2", "3\r", "\n", "45\r\n"},
         {"123", "45"},
         0},
        {"empty_frames_are_not_frames", "\r\n", {"\r\n\r\n\r\n"}, {}, 0},
        {"single_byte_terminator",
         "\x03",
         {"\x02"
          "000100\x03\x02"
          "000200\x03\x02"},
         {"\x02"
          "000200"}},
        {"long_terminator_split", "<END>", {"x<EN", "D>7<E", "ND>8<END", ">"}, {"7", "8"}, 0},
        {"empty_terminator_cuts_nothing", "", {"12\r\n", "\r\n34\r\n"}, {}, 0},
        {"frame_of_256_bytes_kept", "\r\n", {"\r\n" + k256 + "\r\n"}, {k256}, 0},
        {"frame_of_257_bytes_in_one_chunk_counted", "\r\n", {"\r\n" + k257 + "\r\n5\r\n"}, {"5"}, 1},
        {"frame_of_256_bytes_waiting_in_buffer", "\r\n", {"\r\n" + k256, "\r\n6\r\n"}, {k256, "6"}, 0},
        {"frame_of_257_bytes_waiting_overflows", "\r\n", {"\r\n" + k257, "\r\n6\r\n"}, {"6"}, 1},
        // The first byte of a terminator at the end of the buffer is not a frame byte.
        {"frame_of_256_bytes_with_terminator_split_kept",
         "\r\n",
         {"\r\n" + k256 + "\r", "\n7\r\n"},
         {k256, "7"},
         0},
        {"overflow_keeps_the_start_of_the_next_terminator",
         "\r\n",
         {"\r\n" + k300 + "\r", "\n8\r\n"},
         {"8"},
         1},
        {"overflow_while_unsynced_keeps_the_start_of_a_terminator",
         "<END>",
         {k300 + "<EN", "D>9<END>"},
         {"9"},
         1},
        {"overflow_drops_up_to_next_terminator", "\r\n", {"\r\n", k300, "tail\r\n7\r\n"}, {"7"}, 1},
        {"overflow_while_unsynced_counts", "\r\n", {k300, "tail\r\n8\r\n"}, {"8"}, 1},
        {"each_overflow_counts", "\r\n", {"\r\n1\r\n", k300, k300, "\r\n9\r\n"}, {"1", "9"}, 2},
        {"oversized_frames_and_overflow_add_up",
         "\r\n",
         {"\r\n" + k257 + "\r\n" + k257 + "\r\n", k300, "\r\n2\r\n"},
         {"2"},
         3},
    }),
    [](const auto& row) { return row.param.name; });

// Two long frames in separate pushes add up to 2. After the take, the third counts as 1, and the
// short "ok" adds nothing.
TEST(FramerOversized, CountGrowsUntilTaken) {
  Framer framer("\n");
  // Ends the unsynced start, so the long runs that follow are frames.
  framer.Push("\n");
  framer.Push(k257 + "\n");
  framer.Push(k257 + "\n");
  EXPECT_EQ(framer.TakeOversized(), 2);
  framer.Push(k257 + "\nok\n");
  EXPECT_EQ(framer.TakeOversized(), 1);
}

}  // namespace
}  // namespace kesto::scale
