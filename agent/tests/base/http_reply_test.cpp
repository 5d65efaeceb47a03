/*
 * Feeds canned HTTP replies to ReplyReader and compares the outcome with what each table row
 * expects. The test body replays a row with three ways of cutting up its bytes, signals the end of
 * the connection if the row asks for it, and then looks at state, failure and response. Head and
 * Trailer build text whose length is known to the byte, so a row can sit exactly on a limit or one
 * byte past it.
 */
#include "base/http_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::base::http {
namespace {

using kesto::testing::PrintTo;
using State = ReplyReader::State;

// `size` must be at least 24, the 17 + 3 + 4 fixed bytes; below that the unsigned subtraction
// wraps around and the string constructor throws. Head(65536) pads with 65512 bytes.
std::string Head(std::size_t size) {
  // "HTTP/1.1 200 OK\r\n" + "X: " + pad + "\r\n" + "\r\n" is exactly `size` bytes.
  return "HTTP/1.1 200 OK\r\nX: " + std::string(size - 24, 'a') + "\r\n\r\n";
}

// The end of the last data chunk, the last chunk and a trailer, which the reader takes as one line:
// "\r\n" + "0\r\n" + "X: " + pad + "\r\n\r\n" is exactly `size` bytes.
std::string Trailer(std::size_t size) { return "\r\n0\r\nX: " + std::string(size - 12, 'a') + "\r\n\r\n"; }

constexpr std::string_view kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Rows fill this aggregate by position, so a member added in the middle shifts the values after
// it.
struct ReplyCase {
  std::string name;
  std::string reply;
  ReplyLimits limits;
  bool eof;  // the connection ends after the reply
  State state;
  std::string failure;
  unsigned status = 0;
  std::string body;
  bool truncated = false;
};

class ReplyReaderTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReaderTest, ReadsWithinItsLimits) {
  const auto& c = GetParam();
  // Whole, one byte at a time, and in pieces that end where a status line ends: the outcome depends
  // on the bytes alone.
  for (std::size_t piece : {c.reply.size() + 1, std::size_t{1}, std::size_t{17}}) {
    // A fresh reader for each piece size, since a reader carries its state from one Put to the
    // next.
    ReplyReader reader(c.limits);
    // Put goes on being called after the reader is done or has failed, so it has to accept that.
    // An empty reply makes no Put call at all, which leaves PutEof as the only input.
    for (std::size_t at = 0; at < c.reply.size(); at += piece)
      reader.Put(std::string_view(c.reply).substr(at, piece));
    if (c.eof) reader.PutEof();
    EXPECT_EQ(reader.state(), c.state) << piece;
    EXPECT_EQ(reader.failure(), c.failure) << piece;
    // A failed row's status, body and truncated are fillers and stay unchecked; the remaining
    // piece sizes still run.
    if (c.state == State::kFailed) continue;
    EXPECT_EQ(reader.response().status, c.status) << piece;
    EXPECT_EQ(reader.response().body, c.body) << piece;
    EXPECT_EQ(reader.response().truncated, c.truncated) << piece;
  }
}

const ReplyLimits k64{64 * 1024, 1 << 20, 1 << 20};
// Four body bytes are kept and eight more may be read and dropped. The 12-byte body lands on 4 + 8
// exactly and the 13-byte one goes a byte past; both end as done with "0123" and truncated set.
const ReplyLimits kSmallBody{64 * 1024, 4, 8};
const std::string kLimit = "header limit exceeded";

// In continues_count_toward_the_head the interim reply takes 25 bytes and the final head 38: the
// final head alone would fit the limit of 40, the 63 together do not. A configured limit of 70000
// still refuses a head of 65537 bytes. With neither a length nor chunks the body runs to the end
// of the connection, so the same bytes are done with eof and still reading without it.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReaderTest,
    ::testing::ValuesIn(std::vector<ReplyCase>{
        {"head_of_exactly_the_limit", Head(64 * 1024), k64, true, State::kDone, "", 200, "", false},
        {"head_one_byte_over", Head(64 * 1024 + 1), k64, true, State::kFailed, kLimit, 0, "", false},
        {"head_limit_beyond_what_fields_hold",
         Head(64 * 1024 + 1),
         {70000, 1 << 20, 1 << 20},
         true,
         State::kFailed,
         kLimit,
         0,
         "",
         false},
        {"continue_skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\n"
         "Content-Length: 2\r\n\r\n{}",
         k64, false, State::kDone, "", 200, "{}", false},
        {"continues_count_toward_the_head",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
         {40, 1 << 20, 1 << 20},
         false,
         State::kFailed,
         kLimit,
         0,
         "",
         false},
        {"switching_protocols_is_final", "HTTP/1.1 101 Switching Protocols\r\n\r\n", k64, false, State::kDone,
         "", 101, "", false},
        {"trailer_of_exactly_the_limit", std::string(kChunked) + "2\r\n{}" + Trailer(64 * 1024), k64, false,
         State::kDone, "", 200, "{}", false},
        {"trailer_one_byte_over", std::string(kChunked) + "2\r\n{}" + Trailer(64 * 1024 + 1), k64, false,
         State::kFailed, kLimit, 0, "", false},
        {"trailer_field_of_65534", std::string(kChunked) + "2\r\n{}" + Trailer(65534 + 12), k64, false,
         State::kFailed, kLimit, 0, "", false},
        {"chunk_size_line_over_the_limit", std::string(kChunked) + std::string(64 * 1024, '1'), k64, false,
         State::kFailed, kLimit, 0, "", false},
        // Body and discard limits bound the bytes after the head, framing included: the first 12 are
        // two 1-byte chunks.
        {"one_byte_chunks_cut", std::string(kChunked) + "1\r\na\r\n1\r\nb\r\n1\r\nc\r\n1\r\nd\r\n0\r\n\r\n",
         kSmallBody, false, State::kDone, "", 200, "ab", true},
        {"body_over_the_body_limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", kSmallBody,
         false, State::kDone, "", 200, "0123", true},
        {"body_ending_within_the_discard_limit", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n0123456789ab",
         kSmallBody, false, State::kDone, "", 200, "0123", true},
        {"body_past_both_limits", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n0123456789abc", kSmallBody,
         false, State::kDone, "", 200, "0123", true},
        {"body_to_the_end", "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", k64, true, State::kDone, "", 200, "{\"a\":1}",
         false},
        {"body_to_the_end_still_coming", "HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", k64, false, State::kReading, "",
         200, "{\"a\":1}", false},
        {"end_within_the_body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}", k64, true, State::kFailed,
         "partial message", 0, "", false},
        {"end_within_the_head", "HTTP/1.1 200 OK\r\n", k64, true, State::kFailed, "partial message", 0, "",
         false},
        {"end_before_anything", "", k64, true, State::kFailed, "end of stream", 0, "", false},
        {"bad_chunk", std::string(kChunked) + "zz\r\n", k64, false, State::kFailed, "bad chunk", 0, "",
         false},
        {"bytes_after_the_reply_ignored", "HTTP/1.1 204 No Content\r\n\r\ngarbage", k64, true, State::kDone,
         "", 204, "", false},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::base::http
