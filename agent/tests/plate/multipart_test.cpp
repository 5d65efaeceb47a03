/*
 * Feeds multipart bodies to a MultipartReader and compares the events that come out with lists
 * written by hand. Each row of the table is read whole, cut in two at every position and then one
 * byte at a time, so the outcome may not depend on where the input is split. Read takes a reader
 * through Feed and Finish and joins neighbouring data events, because how data is divided among
 * events follows the feeding and not the body. The remaining tests cover the header limit, a long
 * part sent in pieces, and the spelling of header names.
 */
#include "plate/multipart.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

using Kind = MultipartEvent::Kind;

// Events with consecutive data pieces joined, so that any split of the body compares equal.
std::vector<MultipartEvent> Joined(const std::vector<MultipartEvent>& events) {
  std::vector<MultipartEvent> out;
  for (const auto& e : events) {
    if (e.kind == Kind::kData && !out.empty() && out.back().kind == Kind::kData) {
      out.back().data += e.data;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

struct ReadResult {
  std::vector<MultipartEvent> events;
  MultipartReader::Status status;
};

// Feeds the body in the given pieces, then finishes.
ReadResult Read(std::string boundary, const std::vector<std::string_view>& pieces,
                std::size_t max_header = 1024) {
  MultipartReader reader(std::move(boundary), max_header);
  ReadResult run;
  run.status = MultipartReader::Status::kOk;
  for (auto piece : pieces) {
    run.status = reader.Feed(piece, &run.events);
    // A failed Feed ends the run without Finish and leaves the events unjoined; the table compares
    // events only in rows that expect kOk.
    if (run.status != MultipartReader::Status::kOk) return run;
  }
  run.status = reader.Finish(&run.events);
  run.events = Joined(run.events);
  return run;
}

MultipartEvent Begin(HeaderList h) { return {Kind::kPartBegin, std::move(h), {}}; }
MultipartEvent Data(std::string d) { return {Kind::kData, {}, std::move(d)}; }
MultipartEvent End() { return {Kind::kPartEnd, {}, {}}; }
MultipartEvent Close() { return {Kind::kEnd, {}, {}}; }

struct BodyCase {
  std::string name;
  std::string boundary;
  std::string body;
  MultipartReader::Status status;
  std::vector<MultipartEvent> events;  // when kOk
};

// Both parts hold near misses for the delimiter search. The first ends in a bare line feed that
// belongs to its data. The second contains a boundary one letter short, a lone dash after a line
// end, and a full boundary followed by X, none of which may end the part.
const std::string kCamera =
    "preamble line\r\n"
    "--MIME_boundary\r\n"
    "Content-Disposition: form-data; name=\"anpr.xml\"; filename=\"anpr.xml\"\r\n"
    "content-type: application/xml\r\n"
    "Content-Length: 9\r\n"
    "\r\n"
    "<a>1</a>\n"
    "\r\n--MIME_boundary\r\n"
    "Content-Type: image/jpeg\r\n"
    "\r\n"
    "\xff\xd8\r\n--MIME_boundar\r\n-\r\n--MIME_boundaryX\xff\xd9"
    "\r\n--MIME_boundary--\r\n"
    "epilogue";

class MultipartTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(MultipartTest, SameEventsAtEverySplit) {
  const BodyCase& c = GetParam();
  ReadResult whole = Read(c.boundary, {c.body});
  ASSERT_EQ(whole.status, c.status);
  if (c.status == MultipartReader::Status::kOk) {
    EXPECT_EQ(whole.events, c.events);
  }
  // The cut runs up to and including the size, so an empty first piece and an empty second piece
  // are both tried.
  for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
    std::string_view b = c.body;
    ReadResult split = Read(c.boundary, {b.substr(0, cut), b.substr(cut)});
    EXPECT_EQ(split.status, c.status) << "cut at " << cut;
    if (c.status == MultipartReader::Status::kOk) {
      EXPECT_EQ(split.events, c.events) << "cut at " << cut;
    }
  }
  // And one byte at a time.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < c.body.size(); ++i) bytes.push_back(std::string_view(c.body).substr(i, 1));
  ReadResult trickle = Read(c.boundary, bytes);
  EXPECT_EQ(trickle.status, c.status);
  if (c.status == MultipartReader::Status::kOk) {
    EXPECT_EQ(trickle.events, c.events);
  }
}

// A folded header line is joined with one space, so "1" and "  folded" give "1 folded", and a part
// without content gives no data event at all. Rows that expect kMalformed leave the event list
// empty because it is not compared.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MultipartTest,
    ::testing::ValuesIn(std::vector<BodyCase>{
        {"camera_xml_and_picture",
         "MIME_boundary",
         kCamera,
         MultipartReader::Status::kOk,
         {Begin({{"Content-Disposition", "form-data; name=\"anpr.xml\"; filename=\"anpr.xml\""},
                 {"Content-Type", "application/xml"},
                 {"Content-Length", "9"}}),
          Data("<a>1</a>\n"), End(), Begin({{"Content-Type", "image/jpeg"}}),
          Data("\xff\xd8\r\n--MIME_boundar\r\n-\r\n--MIME_boundaryX\xff\xd9"), End(), Close()}},
        {"bare_line_feeds_and_padding",
         "b",
         "--b  \nX-A: 1\n  folded\n\nv1\n--b\t\n\nv2\n--b--",
         MultipartReader::Status::kOk,
         {Begin({{"X-A", "1 folded"}}), Data("v1"), End(), Begin({}), Data("v2"), End(), Close()}},
        {"empty_part_and_no_preamble",
         "xyz",
         "--xyz\r\nA: b\r\n\r\n\r\n--xyz--\r\n",
         MultipartReader::Status::kOk,
         {Begin({{"A", "b"}}), End(), Close()}},
        {"boundary_prefix_in_preamble_is_preamble",
         "b",
         "--bb\r\n--b\r\n\r\nz\r\n--b--",
         MultipartReader::Status::kOk,
         {Begin({}), Data("z"), End(), Close()}},
        {"close_right_after_first_boundary", "b", "--b--", MultipartReader::Status::kOk, {Close()}},
        {"no_closing_boundary", "b", "--b\r\n\r\ndata", MultipartReader::Status::kMalformed, {}},
        {"no_boundary_at_all", "b", "just text", MultipartReader::Status::kMalformed, {}},
        {"header_without_colon",
         "b",
         "--b\r\nbad header\r\n\r\nx\r\n--b--",
         MultipartReader::Status::kMalformed,
         {}},
        {"folded_first_line", "b", "--b\r\n x\r\n\r\nx\r\n--b--", MultipartReader::Status::kMalformed, {}},
    }),
    [](const auto& row) { return row.param.name; });

TEST(MultipartLimitsTest, HeaderBlockBounded) {
  // The X line is 2003 characters long before its line end, which is over the limit of 1024 and
  // under 4096, so the same body must fail once and pass once.
  std::string body = "--b\r\nX: " + std::string(2000, 'a') + "\r\n\r\nx\r\n--b--";
  EXPECT_EQ(Read("b", {body}, 1024).status, MultipartReader::Status::kHeadersTooLarge);
  EXPECT_EQ(Read("b", {body}, 4096).status, MultipartReader::Status::kOk);
}

// A large picture passes through in pieces; the reader holds no more than a delimiter of it.
TEST(MultipartLimitsTest, StreamsLargeParts) {
  MultipartReader reader("bnd", 1024);
  std::vector<MultipartEvent> events;
  ASSERT_EQ(reader.Feed("--bnd\r\nContent-Type: image/jpeg\r\n\r\n", &events), MultipartReader::Status::kOk);
  std::string chunk(64 * 1024, 'j');
  std::size_t seen = 0;
  for (int i = 0; i < 64; ++i) {
    events.clear();
    ASSERT_EQ(reader.Feed(chunk, &events), MultipartReader::Status::kOk);
    for (const auto& e : events) {
      if (e.kind == Kind::kData) seen += e.data.size();
    }
    // The reader may hold back at most 8 bytes, since "\r\n--bnd" takes 7. After the first chunk
    // of 65536 bytes, at least 65528 must have come out.
    EXPECT_GE(seen + 8, static_cast<std::size_t>(i + 1) * chunk.size());
  }
  events.clear();
  ASSERT_EQ(reader.Feed("\r\n--bnd--\r\n", &events), MultipartReader::Status::kOk);
  for (const auto& e : events) {
    if (e.kind == Kind::kData) seen += e.data.size();
  }
  // Bytes held back earlier turned out to be data, so nothing may be missing or doubled once the
  // delimiter has arrived.
  EXPECT_EQ(seen, 64 * chunk.size());
  // The closing delimiter alone makes the reader done; Finish has not been called here.
  EXPECT_TRUE(reader.done());
}

TEST(CanonicalHeaderKeyTest, CapitalisesWords) {
  EXPECT_EQ(CanonicalHeaderKey("x-ridedur-TOKEN"), "X-Ridedur-Token");
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  // A name with a space in it comes back unchanged, without any capitals added.
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

}  // namespace
}  // namespace kesto::plate
