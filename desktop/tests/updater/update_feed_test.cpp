/*
 * Checks the two decisions behind offering an update: which of two versions is newer, and whether
 * a feed holds a package for this platform. Both are tables of rows run through one test body
 * each. Feed builds a complete body in which a row replaces the version, the address or the
 * platform, so that the rest stays valid. A feed can fail, be read without an offer, or be read
 * with one, and the rows tell these three apart.
 */
#include "framework/plugins/update_feed.h"

#include <gtest/gtest.h>

#include "updater/update_fixtures.h"

namespace velmora::testing {
namespace {

using framework::plugins::CompareVersions;
using framework::plugins::ReadFeed;

struct VersionCase {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
  std::string name;
  std::string a;
  std::string b;
  // The expected sign, -1, 0 or 1, or nothing where one of the versions must be refused.
  std::optional<int> order;
};
void PrintTo(const VersionCase& row, std::ostream* os) { *os << row.name; }

class CompareVersionsTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersionsTest, Orders) {
  auto order = CompareVersions(GetParam().a, GetParam().b);
  // Compared before the value is used, so a refusal where an order was expected, or the reverse,
  // fails here. After this both sides hold a value or neither does.
  ASSERT_EQ(order.has_value(), GetParam().order.has_value());
  if (order) {
    // Reduces the result to its sign, as only that matters: 7 gives 1 - 0 = 1 and -3 gives 0 - 1 =
    // -1.
    EXPECT_EQ((*order > 0) - (*order < 0), *GetParam().order);
  }
}

// Several rows separate numeric order from text order: as text "0.10.0" would come before "0.9.0",
// and "beta.11" before "beta.2". A row with a refused version expects no order at all, even though
// the other version is valid.
INSTANTIATE_TEST_SUITE_P(Semver, CompareVersionsTest,
                         ::testing::ValuesIn(std::vector<VersionCase>{
                             {"patch_newer", "0.1.1", "0.1.0", 1},
                             {"equal", "0.1.0", "0.1.0", 0},
                             {"numbers_not_text", "0.10.0", "0.9.0", 1},
                             {"major_older", "0.9.9", "1.0.0", -1},
                             {"prerelease_before_release", "0.2.0-beta.1", "0.2.0", -1},
                             {"prerelease_after_older_release", "0.2.0-beta.1", "0.1.0", 1},
                             {"prerelease_numbers", "1.0.0-beta.11", "1.0.0-beta.2", 1},
                             {"prerelease_number_below_word", "1.0.0-1", "1.0.0-alpha", -1},
                             {"prerelease_longer_set_newer", "1.0.0-alpha.1", "1.0.0-alpha", 1},
                             {"build_metadata_ignored", "0.1.0+build.7", "0.1.0", 0},
                             {"two_parts_refused", "0.2", "0.1.0", std::nullopt},
                             {"leading_zero_refused", "0.02.0", "0.1.0", std::nullopt},
                             {"v_prefix_refused", "v0.2.0", "0.1.0", std::nullopt},
                             {"empty_prerelease_refused", "0.2.0-", "0.1.0", std::nullopt},
                         }),
                         [](const auto& row) { return row.param.name; });

// A feed whose package entry for linux-x86_64 has `url` and a signature file's text in base64.
std::string Feed(const std::string& version, const std::string& url = "https://dl.example.ir/p.tar.gz",
                 const std::string& key = "linux-x86_64") {
  // Signed by a throwaway key with minisign; only its form matters here.
  const std::string signature = Base64(
      "untrusted comment: signature from minisign secret key\n"
      "RUSINXyoN0eCtlbT5BaTI/Y1PRWbZGiMqPf9dqABSrJVRLE8OygCZN6quT2mEzxWo1wB2H+fcuWimJ/8YrWhKT3NL+nN1bZSuwY=\n"
      "trusted comment: timestamp:1797349631\tfile:p.tar.gz\n"
      "TLE71fw+O9cq4Pd1DoDOH5J2jRnBx1hfDr+w+nGKsohGpvln0gP7mg6SNojkFq0K573YW1kBi6QiAkrsEBOyAg==\n");
  // The parts are joined without escaping, so the arguments must not hold quotes or backslashes.
  // The signature file has line breaks and a tab, which a JSON string may not hold raw; base64
  // removes them.
  return R"({"version":")" + version +
         R"(","notes":"fixes","pub_date":"2026-12-01T10:00:00Z","platforms":{")" + key + R"(":{"url":")" +
         url + R"(","signature":")" + signature + R"("}}})";
}

struct FeedCase {
  std::string name;
  std::string body;
  std::string error;  // a part of the failure; empty: read
  // Looked at only when `error` is empty. False means the feed was read but has nothing newer.
  bool offered = false;
};
void PrintTo(const FeedCase& row, std::ostream* os) { *os << row.name; }

class ReadFeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(ReadFeedTest, Reads) {
  // The running version is fixed at 0.1.0, so the rows set theirs around it: 0.2.0 is newer, 0.1.0
  // the same and 0.0.9 older.
  auto feed = ReadFeed(GetParam().body, "0.1.0", "linux-x86_64");
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(feed);
    EXPECT_NE(feed.error().message.find(GetParam().error), std::string::npos) << feed.error().message;
    // A failed result holds no feed, so the checks below must not be reached.
    return;
  }
  ASSERT_TRUE(feed) << feed.error().message;
  // Two layers: the outer one says whether the feed could be read, the inner one whether it offers
  // a package.
  ASSERT_EQ(feed->has_value(), GetParam().offered);
  if (GetParam().offered) {
    // These are the texts Feed puts in by default, so a row that expects an offer must keep its
    // default address.
    EXPECT_EQ((*feed)->url, "https://dl.example.ir/p.tar.gz");
    EXPECT_EQ((*feed)->notes, "fixes");
    EXPECT_EQ((*feed)->pub_date, "2026-12-01T10:00:00Z");
    // The signature arrives already parsed, which is why text that is not a signature fails while
    // the feed is read.
    EXPECT_TRUE((*feed)->signature.prehashed);
  }
}

// Some rows also fix the order of the checks. The older version has a useless address and no entry
// for this platform, yet is no error, so the version decides before the entry is looked at. The
// entry without an address also has a signature that cannot be decoded, but the missing field is
// what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Feeds, ReadFeedTest,
    ::testing::ValuesIn(std::vector<FeedCase>{
        {"newer_version_offered", Feed("0.2.0"), "", true},
        {"same_version_not_offered", Feed("0.1.0"), "", false},
        {"older_version_not_offered_even_without_entry", Feed("0.0.9", "x", "windows-x86_64"), "", false},
        {"not_json", "<html>404</html>", "error decoding response body"},
        {"not_an_object", "[1]", "error decoding response body"},
        {"no_version", R"({"platforms":{}})", "error decoding response body"},
        {"version_not_semver", Feed("latest"), "error decoding response body"},
        {"no_entry_for_platform", Feed("0.2.0", "https://dl.example.ir/p.tar.gz", "windows-x86_64"),
         "no package for linux-x86_64"},
        {"package_over_http", Feed("0.2.0", "http://dl.example.ir/p.tar.gz"), "must use https"},
        {"signature_not_base64",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/p","signature":"%%%"}}})",
         "signature cannot be decoded"},
        {"signature_not_minisign",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/p","signature":"aGVsbG8="}}})",
         "signature cannot be decoded"},
        {"entry_without_url", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"aGVsbG8="}}})",
         "lacks its url or signature"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(UpdatePlatformKeyTest, IsThisBuildsSystemAndProcessor) {
#if defined(__linux__) && defined(__x86_64__)
  // The same key the feed rows use as their platform. Builds for other systems skip the test, so
  // they do not count as passed.
  EXPECT_EQ(framework::plugins::UpdatePlatformKey(), "linux-x86_64");
#else
  GTEST_SKIP() << "built for another platform";
#endif
}

}  // namespace
}  // namespace velmora::testing
