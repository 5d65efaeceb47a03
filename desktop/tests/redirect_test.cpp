/*
 * Checks how a redirect answer is turned into the next request or refused. Each table row gives
 * the request sent and the status and Location received, and NextRedirect must return either an
 * error or the next address, its method, whether the body stays and whether the origin is the
 * same. The change of method comes before the origin rule: a POST that becomes a GET has no body
 * left and may go to another origin, while one that keeps its body may not. The plain tests cover
 * the helpers for headers, statuses and origins.
 */
#include "framework/plugins/redirect.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmora::framework::plugins {
namespace {

// The first group of fields after the name is the input to NextRedirect; from follow on they are
// the expected result.
struct RedirectCase {
  // Also the test's name in the suite, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::string from;
  std::string location;
  unsigned status;
  std::string method;
  bool has_body;
  bool follow;
  // The next address when follow is true, otherwise the exact error text.
  std::string url_or_error;
  std::string next_method;
  // True also for a request without a body, as in the GET rows: it turns false where the redirect
  // changes the method to GET and drops the body.
  bool keep_body;
  bool same_origin;
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const RedirectCase& row, std::ostream* os) { *os << row.name; }

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, DecidesTheNextHop) {
  const auto& c = GetParam();
  const RedirectStep step = NextRedirect(c.from, c.location, c.status, c.method, c.has_body);
  // Stops here on a mismatch, because the follow flag decides what url_or_error is compared with.
  // The step's error is printed to show why a hop was refused.
  ASSERT_EQ(step.follow, c.follow) << step.error;
  // For a refused hop only the error counts; the method and flags in such rows are fillers and are
  // not compared.
  if (!c.follow) {
    EXPECT_EQ(step.error, c.url_or_error);
    return;
  }
  EXPECT_EQ(step.url, c.url_or_error);
  EXPECT_EQ(step.method, c.next_method);
  EXPECT_EQ(step.keep_body, c.keep_body);
  EXPECT_EQ(step.same_origin, c.same_origin);
}

INSTANTIATE_TEST_SUITE_P(
    Hops, RedirectTest,
    ::testing::ValuesIn(std::vector<RedirectCase>{
        {"relative_path_stays_on_origin", "https://acc.example.ir/api/v1/a", "/api/v2/a", 302, "GET", false,
         true, "https://acc.example.ir/api/v2/a", "GET", true, true},
        {"default_port_written_out_is_the_same_origin", "https://acc.example.ir/a",
         "https://ACC.example.ir:443/b", 301, "GET", false, true, "https://ACC.example.ir:443/b", "GET", true,
         true},
        {"other_host_is_another_origin", "https://acc.example.ir/a", "https://cdn.example.ir/a", 302, "GET",
         false, true, "https://cdn.example.ir/a", "GET", true, false},
        {"other_port_is_another_origin", "http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", 307, "GET",
         false, true, "http://127.0.0.1:8081/a", "GET", true, false},
        {"http_up_to_https_is_followed_without_credentials", "http://acc.example.ir/a",
         "https://acc.example.ir/a", 301, "GET", false, true, "https://acc.example.ir/a", "GET", true, false},
        {"https_down_to_http_is_refused", "https://acc.example.ir/a", "http://acc.example.ir/a", 302, "GET",
         false, false, "redirect from https to http refused", "", false, false},
        {"https_down_to_http_in_capitals_is_refused", "https://acc.example.ir/a", "HTTP://evil.example/a",
         308, "POST", true, false, "redirect from https to http refused", "", false, false},
        {"other_scheme_is_refused", "https://acc.example.ir/a", "file:///etc/passwd", 302, "GET", false,
         false, "redirect to an address that is not http or https refused", "", false, false},
        {"see_other_turns_post_into_get", "https://acc.example.ir/push", "/done", 303, "POST", true, true,
         "https://acc.example.ir/done", "GET", false, true},
        {"see_other_keeps_head", "https://acc.example.ir/a", "/b", 303, "HEAD", false, true,
         "https://acc.example.ir/b", "HEAD", true, true},
        {"found_turns_post_into_get", "https://acc.example.ir/push", "/x", 302, "POST", true, true,
         "https://acc.example.ir/x", "GET", false, true},
        {"temporary_keeps_post_and_body", "https://acc.example.ir/push", "/x", 307, "POST", true, true,
         "https://acc.example.ir/x", "POST", true, true},
        {"permanent_keeps_put_and_body", "https://acc.example.ir/push", "/x", 308, "PUT", true, true,
         "https://acc.example.ir/x", "PUT", true, true},
        // A body goes to its own origin only: the login's user name and password among them.
        {"temporary_with_a_body_to_another_origin_is_refused", "https://acc.example.ir/api/login",
         "https://evil.example/login", 307, "POST", true, false,
         "redirect of a request body to another origin refused", "", false, false},
        {"permanent_with_a_body_to_another_port_is_refused", "http://127.0.0.1:8080/a",
         "http://127.0.0.1:8081/a", 308, "PUT", true, false,
         "redirect of a request body to another origin refused", "", false, false},
        {"moved_put_keeps_its_body_so_another_origin_is_refused", "https://acc.example.ir/a",
         "https://cdn.example.ir/a", 301, "PUT", true, false,
         "redirect of a request body to another origin refused", "", false, false},
        {"see_other_to_another_origin_drops_the_body", "https://acc.example.ir/api/login",
         "https://cdn.example.ir/done", 303, "POST", true, true, "https://cdn.example.ir/done", "GET", false,
         false},
        {"found_to_another_origin_drops_the_body", "https://acc.example.ir/api/login",
         "https://cdn.example.ir/done", 302, "POST", true, true, "https://cdn.example.ir/done", "GET", false,
         false},
        {"temporary_without_a_body_goes_to_another_origin", "https://acc.example.ir/a",
         "https://cdn.example.ir/a", 307, "DELETE", false, true, "https://cdn.example.ir/a", "DELETE", true,
         false},
    }),
    [](const auto& row) { return row.param.name; });

TEST(RedirectTest, CredentialHeadersAreTheTokenAndTheCompanyHeaders) {
  // Header names match in any case, as HTTP treats them.
  for (const char* name : {"Authorization", "authorization", "companyId", "COMPANYID", "salMaliId"})
    EXPECT_TRUE(IsOriginBoundHeader(name)) << name;
  // The whole name has to match: companyIdx begins with companyId and is still not bound to the
  // origin.
  for (const char* name : {"Accept", "Content-Type", "X-Probe", "companyIdx"}) EXPECT_FALSE(IsOriginBoundHeader(name)) << name;
}

TEST(RedirectTest, OnlyRedirectStatusesAreFollowed) {
  for (unsigned status : {301u, 302u, 303u, 307u, 308u}) EXPECT_TRUE(IsRedirectStatus(status)) << status;
  // Being in the 3xx range is not enough: 300, 304 and 305 are not followed.
  for (unsigned status : {200u, 300u, 304u, 305u, 400u}) EXPECT_FALSE(IsRedirectStatus(status)) << status;
}

TEST(RedirectTest, OriginsOfAddresses) {
  // Scheme and host are lowercased, path and query dropped and the default port written out, so
  // equal origins give equal strings.
  EXPECT_EQ(OriginOf("HTTPS://Acc.Example.ir/a?b"), "https://acc.example.ir:443");
  EXPECT_EQ(OriginOf("http://127.0.0.1:7790/live"), "http://127.0.0.1:7790");
  // An address that is not http or https has no origin here and gives an empty string, and so does
  // a relative one, which has no scheme or host.
  EXPECT_EQ(OriginOf("velmora://app.localhost/"), "");
  EXPECT_EQ(OriginOf("/relative"), "");
}

}  // namespace
}  // namespace velmora::framework::plugins
