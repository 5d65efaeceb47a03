/*
 * Checks, through two tables, which operations a window may run and how URL patterns match. The
 * gate rows run against the capabilities the program itself builds, so a change to those
 * permissions can turn a row red without any change here. The pattern rows call the matcher
 * directly, which pins its rules apart from the patterns the program happens to use.
 */
#include "framework/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/app_context.h"

namespace velmora::framework {
namespace {

struct GateCase {
  std::string name;
  std::string window;
  // False stands for a foreign page shown in the window. Such a row is refused even for
  // app:version, which the main window's own page may run.
  bool own_page;
  std::string operation;
  std::string url;
  std::string program;
  bool allowed;
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const GateCase& row, std::ostream* os) { *os << row.name; }

// GoogleTest makes a new fixture for each row, so every row gets a newly built gate and no check
// can depend on an earlier one.
class GateTest : public ::testing::TestWithParam<GateCase> {
 protected:
  // The program's real permissions, as the running program resolves them.
  PermissionGate gate_{program::BuildAppContext().capabilities};
};

TEST_P(GateTest, HoldsEachOperationToItsWindowAndScope) {
  const auto& c = GetParam();
  auto result = gate_.Check({c.window, c.own_page, c.operation, c.url, c.program});
  // The error is read only when there is no value; its message then tells why a row that should
  // pass was refused.
  EXPECT_EQ(result.has_value(), c.allowed) << (result ? "" : result.error().message);
}

// Rows come in near pairs that differ in one field, so a failure points at the rule behind it. The
// same live URL passes from main and is refused from print-0, and the agent's name passes in two
// spellings while one extra character at its end is refused, so a prefix match is not enough.
// Operations that take no URL or program leave those fields empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, GateTest,
    ::testing::ValuesIn(std::vector<GateCase>{
        {"agent_live_over_http", "main", true, "http:fetch", "http://127.0.0.1:7790/live", "", true},
        {"cloud_over_https", "main", true, "http:fetch", "https://cloud.example.ir/api/v1/captcha", "", true},
        {"default_port_https", "main", true, "http:fetch", "https://cloud.example.ir", "", true},
        {"file_url_outside_scope", "main", true, "http:fetch", "file:///etc/passwd", "", false},
        {"ftp_outside_scope", "main", true, "http:fetch", "ftp://example.ir/x", "", false},
        {"print_window_refused_http", "print-0", true, "http:fetch", "http://127.0.0.1:7790/live", "", false},
        {"foreign_page_refused", "main", false, "http:fetch", "http://127.0.0.1:7790/live", "", false},
        {"foreign_page_refused_version", "main", false, "app:version", "", "", false},
        {"agent_by_bundle_name", "main", true, "shell:spawn", "", "binaries/kesto-baskool-agent", true},
        {"agent_by_installed_name", "main", true, "shell:spawn", "", "kesto-baskool-agent", true},
        {"other_program_refused", "main", true, "shell:spawn", "", "/bin/sh", false},
        {"agent_lookalike_refused", "main", true, "shell:spawn", "", "binaries/kesto-baskool-agent2", false},
        {"opening_documents_refused", "main", true, "shell:open", "", "", false},
        {"kill_allowed", "main", true, "shell:kill", "", "", true},
        {"restart_allowed", "main", true, "process:restart", "", "", true},
        {"exit_refused", "main", true, "process:exit", "", "", false},
        {"destroy_window_allowed", "main", true, "window:destroy", "", "", true},
        {"listen_allowed", "main", true, "event:listen", "", "", true},
        {"print_window_refused_events", "print-3", true, "event:listen", "", "", false},
        {"version_allowed", "main", true, "app:version", "", "", true},
        {"unknown_operation_refused", "main", true, "http:teleport", "", "", false},
    }),
    [](const auto& row) { return row.param.name; });

struct UrlCase {
  std::string name;
  std::string pattern;
  std::string url;
  bool matches;
};
// Found by argument-dependent lookup, so it must stay in the namespace of UrlCase.
void PrintTo(const UrlCase& row, std::ostream* os) { *os << row.name; }

class UrlMatchTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlMatchTest, MatchesComponentWise) {
  EXPECT_EQ(UrlMatches(GetParam().pattern, GetParam().url), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Patterns, UrlMatchTest,
                         ::testing::ValuesIn(std::vector<UrlCase>{
                             {"any_host_any_port", "http://*:*/*", "http://localhost:7790/live", true},
                             {"implicit_port", "http://*:*/*", "http://localhost/live", true},
                             {"scheme_is_exact", "https://*:*/*", "http://localhost/", false},
                             {"scheme_letter_case", "https://*:*/*", "HTTPS://host/x", true},
                             {"fixed_port", "http://*:7790/*", "http://127.0.0.1:7791/live", false},
                             {"fixed_host", "http://127.0.0.1:*/*", "http://127.0.0.2/", false},
                             {"no_host", "http://*:*/*", "http:///x", false},
                             {"not_a_url", "http://*:*/*", "live", false},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora::framework
