/*
 * Checks that a plate request is recorded as a readable text sample with its secrets replaced, and
 * that the sample reaches disk whole or not at all. The tests build a sample from a fixed request
 * and time, feed it body text, parts or image sizes, and then compare the rendered text or the
 * saved file. The redaction functions are also tested alone, over tables of the spellings a token
 * can take. The disk failures are staged in a forked child, because the mounts and limits they
 * need must not outlive the test. The last test covers how many samples a sampler hands out.
 */
#include "plate/sample.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

using std::chrono::system_clock;

constexpr char kToken[] = "s3cret/token+a b";  // escapes differently in paths and queries

// An empty token means none is known. Redaction then goes by position and parameter name alone.
struct UriCase {
  std::string name;
  std::string path;
  std::string query;
  std::string token;
  std::string want;
};

class RedactUriTest : public ::testing::TestWithParam<UriCase> {};

// Two rules overlap here: text equal to the token is hidden wherever it stands, and certain places
// are hidden whatever they hold. So "/t/guess/plate" loses "guess" although the token is
// "secretvalue".
TEST_P(RedactUriTest, HidesEveryTokenForm) {
  EXPECT_EQ(RedactUri(GetParam().path, GetParam().query, GetParam().token), GetParam().want);
}

// Query names are compared after percent-decoding: "%74oken" and "tok%65n" both read as "token"
// and come out under the plain name. A bare "token" without a value gains "=[token]", while
// "tokens" is another name and stays.
INSTANTIATE_TEST_SUITE_P(
    Uris, RedactUriTest,
    ::testing::ValuesIn(std::vector<UriCase>{
        {"prefix_and_query", "/t/secretvalue/plate", "token=secretvalue&plate=1", "secretvalue",
         "/t/[token]/plate?token=[token]&plate=1"},
        {"wrong_path_token_hidden_too", "/t/guess/plate", "", "secretvalue", "/t/[token]/plate"},
        {"plate_path_token", "/plate/abc/def", "", "", "/plate/[token]"},
        {"plate_bare_stays", "/plate", "a=1", "", "/plate?a=1"},
        {"plate_slash_alone_hidden", "/plate/", "", "", "/plate/[token]"},
        {"empty_prefix_token_stays", "/t//plate", "", "", "/t//plate"},
        {"encoded_query_name", "/plate", "%74oken=x&tok%65n=y&token&tokens=1", "",
         "/plate?token=[token]&token=[token]&token=[token]&tokens=1"},
        {"escaped_forms_in_other_parameters", "/plate", "a=s3cret%2Ftoken%2Ba+b&b=s3cret%2Ftoken+a%20b",
         kToken, "/plate?a=[token]&b=[token]"},
        {"empty_token_leaves_other_text", "/x/secret", "a=secret", "", "/x/secret?a=secret"},
    }),
    [](const auto& row) { return row.param.name; });

// The same token appears raw, then as a path writes it (plus kept, blank as %20), then as a query
// writes it (plus as %2B, blank as plus).
TEST(RedactTokenTest, ReplacesRawPathAndQueryForms) {
  EXPECT_EQ(
      RedactToken(std::string("a ") + kToken + " b s3cret%2Ftoken+a%20b c s3cret%2Ftoken%2Ba+b", kToken),
      "a [token] b [token] c [token]");
  // An empty search text matches at every position, so an empty token has to leave the text alone.
  EXPECT_EQ(RedactToken("unchanged", ""), "unchanged");
}

// A token holding the characters JSON and XML escape, as a camera's payload writer escapes it.
struct EscapedCase {
  std::string name;
  std::string text;
};

class RedactEscapedTokenTest : public ::testing::TestWithParam<EscapedCase> {};

// At run time this is pa"ss\wo&rd<1>/x'y. JSON must escape the quote and the backslash and may
// escape the slash; XML escapes the ampersand and, depending on the place, the angle brackets and
// quotes.
constexpr char kAwkwardToken[] = "pa\"ss\\wo&rd<1>/x'y";

// The words on both sides must survive exactly, so a match that takes too much or leaves a
// fragment fails.
TEST_P(RedactEscapedTokenTest, HidesTheJsonAndXmlForms) {
  EXPECT_EQ(RedactToken("before " + GetParam().text + " after", kAwkwardToken), "before [token] after");
}

INSTANTIATE_TEST_SUITE_P(Forms, RedactEscapedTokenTest,
                         ::testing::ValuesIn(std::vector<EscapedCase>{
                             {"raw", kAwkwardToken},
                             {"json", R"(pa\"ss\\wo&rd<1>/x'y)"},
                             {"json_html_safe", R"(pa\"ss\\wo\u0026rd\u003c1\u003e/x'y)"},
                             {"json_escaped_slash", R"(pa\"ss\\wo&rd<1>\/x'y)"},
                             {"json_html_safe_escaped_slash", R"(pa\"ss\\wo\u0026rd\u003c1\u003e\/x'y)"},
                             {"xml_text", R"(pa"ss\wo&amp;rd&lt;1&gt;/x'y)"},
                             {"xml_attribute", R"(pa&quot;ss\wo&amp;rd&lt;1&gt;/x&apos;y)"},
                             {"xml_numeric_quotes", R"(pa&#34;ss\wo&amp;rd&lt;1&gt;/x&#39;y)"},
                             {"query", "pa%22ss%5Cwo%26rd%3C1%3E%2Fx%27y"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(RedactTokenTest, OnePassOverEveryFormLeavesNoPieceOfTheToken) {
  // The quote makes the raw and the JSON form differ, so the adjacent copies below need different
  // matches yet must give exactly three marks.
  const std::string token = "tok\"en-0123456789";
  // Forms side by side, a JSON body and XML text and attribute that repeat the token.
  EXPECT_EQ(RedactToken(token + "tok\\\"en-0123456789" + token, token), "[token][token][token]");
  // The escaped quote belongs to the token, but the plain quote after it closes the JSON string
  // and must stay.
  EXPECT_EQ(RedactToken(R"({"token":"tok\"en-0123456789","plate":"1"})", token),
            R"({"token":"[token]","plate":"1"})");
  EXPECT_EQ(RedactToken("<t>tok\"en-0123456789</t><t a=\"tok&quot;en-0123456789\"/>", token),
            "<t>[token]</t><t a=\"[token]\"/>");
  // A token with nothing to escape: escaped text around it stays as it is.
  EXPECT_EQ(RedactToken("plain-token-0123456789 and &amp; \\\" stay", "plain-token-0123456789"),
            "[token] and &amp; \\\" stay");
}

// The credential names come in mixed case, so dropping them must ignore case. The two Accept
// values arrive as a2, then a1, which shows whether sorting keeps the arrival order of equal
// names.
HeaderList RequestHeaders() {
  return {{"User-Agent", "cam/1"},      {"authorization", "Basic eA=="},
          {"x-ridedur-token", "t"},     {"COOKIE", "c=1"},
          {"Proxy-Authorization", "p"}, {"Accept", "a2"},
          {"Content-Type", "text/xml"}, {"Accept", "a1"}};
}

base::Timestamp At() {
  // 2026-11-18T10:20:30.123Z
  return {system_clock::time_point(std::chrono::milliseconds(1794997230123)), {}};
}

// The request struct is a local that ends with this call, while the tests go on to use the sample,
// so the sample may not hold on to it. The header list belongs to the caller.
Sample MakeSample(const HeaderList& headers, std::string token = kToken) {
  SampleRequest req{
      "POST", "/t/x/plate", "token=zzz&plate=1", "HTTP/1.1", "192.0.2.1:7791", "127.0.0.2:50000", &headers};
  return Sample(1, At(), std::move(token), req);
}

TEST(SampleTest, HeadLeavesOutCredentialsAndSortsNames) {
  HeaderList headers = RequestHeaders();
  SampleRequest req{
      "POST", "/t/x/plate", "token=zzz&plate=1", "HTTP/1.1", "192.0.2.1:7791", "127.0.0.2:50000", &headers};
  Sample sample(1, At(), kToken, req);
  sample.Add(std::string("{\"plate\":\"1\",\"secret\":\"") + kToken + "\"}");
  // The query value "zzz" is not the sample's token and is hidden all the same. Host and
  // X-Remote-Addr come from the request's own fields, as the header list has neither.
  EXPECT_EQ(sample.Text(200),
            "# baskool-agent plate sample 1, 2026-11-18T10:20:30Z\n"
            "# status: 200\n"
            "POST /t/[token]/plate?token=[token]&plate=1 HTTP/1.1\n"
            "Host: 192.0.2.1:7791\n"
            "X-Remote-Addr: 127.0.0.2:50000\n"
            "Accept: a2\n"
            "Accept: a1\n"
            "Content-Type: text/xml\n"
            "User-Agent: cam/1\n"
            "\n"
            "{\"plate\":\"1\",\"secret\":\"[token]\"}");
  // The file name keeps the milliseconds that the heading drops, followed by the sample number.
  EXPECT_EQ(sample.FileName(), "20261118T102030.123Z-1.txt");
}

struct CapCase {
  std::string name;
  std::vector<std::size_t> adds;   // sizes of successive additions
  std::size_t kept;                // bytes of body kept
  std::vector<std::size_t> notes;  // sizes noted as left out
};

class SampleCapTest : public ::testing::TestWithParam<CapCase> {};

// Rebuilds the expected body step by step. With additions of 1048000, 1000 and 10 bytes, 576 bytes
// of room remain for the second, so 424 are noted as left out, and the third is noted whole.
TEST_P(SampleCapTest, CapsTheBody) {
  HeaderList none;
  Sample sample = MakeSample(none, "");
  std::string want;
  std::size_t room = kSampleBodyCap;
  std::size_t note = 0;
  for (std::size_t n : GetParam().adds) {
    sample.Add(std::string(n, 'q'));
    const std::size_t fit = std::min(room, n);
    if (fit == n && note == 0) {
      want += std::string(n, 'q');
      room -= n;
    } else {
      want += std::string(note == 0 ? fit : 0, 'q');
      // Takes the next expected size, so a case needs one entry in notes for each addition that
      // does not fit whole.
      want += "\n[truncated " + std::to_string(GetParam().notes[note++]) + " bytes]\n";
      room = 0;
    }
  }
  std::string text = sample.Text(413);
  std::string body = text.substr(text.find("\n\n") + 2);
  EXPECT_EQ(body, want);
  EXPECT_EQ(note, GetParam().notes.size());
  // The letter q does not occur in the truncation notes, so counting it counts only the kept body
  // bytes.
  EXPECT_EQ(static_cast<std::size_t>(std::count(body.begin(), body.end(), 'q')), GetParam().kept);
}

// The sizes are written out for a cap of 1048576 bytes and must change together with
// kSampleBodyCap.
INSTANTIATE_TEST_SUITE_P(Sizes, SampleCapTest,
                         ::testing::ValuesIn(std::vector<CapCase>{
                             {"exactly_the_cap", {1048576}, 1048576, {}},
                             {"four_over", {1048580}, 1048576, {4}},
                             {"later_additions_noted_whole", {1048000, 1000, 10}, 1048576, {424, 10}},
                             {"full_then_more", {1048576, 1}, 1048576, {1}},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(SampleTest, MultipartPartsInBodyOrder) {
  HeaderList none;
  Sample sample = MakeSample(none);
  sample.SetBoundary("MIME_boundary");
  sample.Part({{"Content-Type", "application/xml"}, {"Cookie", "x"}}, "<a>1</a>");
  sample.Image({{"Content-Type", "image/jpeg"}}, 123456);
  std::string text = sample.Text(200);
  std::string body = text.substr(text.find("\n\n") + 2);
  // The part's Cookie header is dropped and the image is shown only by its size. The closing
  // boundary appears without a call that ends the body.
  EXPECT_EQ(body,
            "--MIME_boundary\nContent-Type: application/xml\n\n<a>1</a>\n"
            "--MIME_boundary\nContent-Type: image/jpeg\n\n[image 123456 bytes]\n"
            "--MIME_boundary--\n");
}

TEST(SampleTest, SavesOwnerOnlyFileInNewFolder) {
  testing::TempDir tmp;
  HeaderList none;
  Sample sample = MakeSample(none);
  // Neither "data" nor the folder below it has been made here, so Save has to create both levels.
  const auto dir = tmp / "data/plate-samples";
  auto saved = sample.Save(dir, 415);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(*saved, dir / "20261118T102030.123Z-1.txt");
  EXPECT_EQ(testing::ReadFile(*saved), sample.Text(415));
  struct stat st {};
  ASSERT_EQ(stat(saved->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Only write permission for group and others is ruled out on the folder; reading is left open,
  // unlike on the file.
  EXPECT_EQ(st.st_mode & 0022, 0u);

  // A file in the way of the folder is an error, not a lost request.
  testing::WriteFile(tmp / "blocked", "x");
  EXPECT_FALSE(sample.Save(tmp / "blocked", 200).has_value());
}

// Runs `body` in a child process, so that what it changes (mounts, limits) ends with it; the result
// is the child's exit code.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit runs no exit handlers and flushes no stdio buffers copied from the parent, which could
  // otherwise print twice.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives 128 plus its number, for example 134 for SIGABRT (6). A failed
  // fork or wait gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Must differ from the codes 0 to 3 that the child's body returns.
constexpr int kCannotSetUp = 77;

// A tmpfs of one page in a mount namespace of this process alone, filled up.
bool FullDisk(const std::filesystem::path& dir) {
  // Both ids are read before unshare, since inside a new user namespace they read as the overflow
  // id until the maps are written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so this write comes
    // first. The maps then make the caller root inside: uid 1000 gives "0 1000 1".
    testing::WriteFile("/proc/self/setgroups", "deny");
    testing::WriteFile("/proc/self/uid_map", fmt::format("0 {} 1", uid));
    testing::WriteFile("/proc/self/gid_map", fmt::format("0 {} 1", gid));
  }
  // Nothing mounted here may reach the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0) return false;
  // The folder is made while there is still room, so that creating it cannot be the step that
  // fails.
  if (::mkdir((dir / "plate-samples").c_str(), 0755) != 0) return false;
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  // Stops at the first write that stores nothing; 64 rounds are only an upper bound.
  for (int i = 0; i < 64 && ::write(fd, block.data(), block.size()) > 0;) ++i;
  ::close(fd);
  return true;
}

// No file of this process may grow past 0 bytes: every write fails as on a full disk.
bool NoRoomToWrite(const std::filesystem::path&) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the process.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = 0;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

struct WriteFailureCase {
  std::string name;
  std::function<bool(const std::filesystem::path&)> set_up;  // false: not possible on this system
  std::string message;                                       // the system's message in the error
};

class SampleWriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

// A sample that cannot be written whole is not left behind as an empty or cut file.
TEST_P(SampleWriteFailureTest, LeavesNoFileBehind) {
  testing::TempDir tmp;
  HeaderList none;
  Sample sample = MakeSample(none);
  // Larger than the whole 4096-byte tmpfs, so the sample could not fit even if it were empty.
  sample.Add(std::string(10000, 'b'));
  // Test assertions made in the child would not reach the parent's results, so each outcome is
  // returned as an exit code.
  const int code = InChild([&] {
    if (!GetParam().set_up(tmp.path())) return kCannotSetUp;
    const auto dir = tmp / "plate-samples";
    auto saved = sample.Save(dir, 200);
    if (saved) return 1;
    if (saved.error().message.find(GetParam().message) == std::string::npos) return 2;
    // An entry of any name counts, so a leftover temporary file fails the test too.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      (void)entry;
      return 3;
    }
    return 0;
  });
  if (code == kCannotSetUp) GTEST_SKIP() << "this system cannot make " << GetParam().name;
  EXPECT_EQ(code, 0) << "1: saved anyway, 2: another error, 3: a file was left";
}

INSTANTIATE_TEST_SUITE_P(Ways, SampleWriteFailureTest,
                         ::testing::ValuesIn(std::vector<WriteFailureCase>{
                             {"full_disk", FullDisk, "No space left on device"},
                             {"file_size_limit", NoRoomToWrite, "File too large"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(SamplerTest, StartsOnlyUpToItsMaximum) {
  base::ManualClock clock(At().wall);
  HeaderList none;
  SampleRequest req{"GET", "/plate", "", "HTTP/1.1", "h", "r", &none};
  Sampler off(3, &clock);  // no folder yet
  EXPECT_EQ(off.Start(req, ""), nullptr);
  Sampler zero(0, &clock);
  zero.SetDir("/tmp/x");
  EXPECT_EQ(zero.Start(req, ""), nullptr);

  Sampler sampler(3, &clock);
  sampler.SetDir("/tmp/x");
  std::vector<std::uint64_t> numbers;
  for (int i = 0; i < 5; ++i) {
    // Each sample goes out of scope before the next start, yet the fourth and fifth calls give
    // none: the maximum counts samples started, not samples in use.
    if (auto s = sampler.Start(req, "")) numbers.push_back(s->number());
  }
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kesto::plate
