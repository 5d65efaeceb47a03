#include "api/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kesto::api {
namespace {

using kesto::testing::PrintTo;

struct MaskCase {
  std::string name;
  std::string url;
  std::string masked;
};

class MaskUrlTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrlTest, HidesCredentialsAndQueryValues) { EXPECT_EQ(maskURL(GetParam().url), GetParam().masked); }

INSTANTIATE_TEST_SUITE_P(
    Urls, MaskUrlTest,
    ::testing::ValuesIn(std::vector<MaskCase>{
        {"empty", "", ""},
        {"plain_url_unchanged", "http://192.0.2.7/anpr/last", "http://192.0.2.7/anpr/last"},
        {"user_password_query_fragment", "http://admin:secret@cam.local:8080/p?a=1&b#frag",
         "http://********@cam.local:8080/p?a=********&b=********"},
        {"user_without_password", "https://admin@cam.local/", "https://********@cam.local/"},
        {"query_value_with_equals", "http://cam/x?token=a=b&k=", "http://cam/x?token=********&k=********"},
        {"empty_piece", "http://cam/x?a=1&&b=2", "http://cam/x?a=********&=********&b=********"},
        {"fragment_only", "http://cam/x#secret", "http://cam/x"},
        {"relative_reference", "cam.local/x?key=1", "cam.local/x?key=********"},
        {"scheme_lower_cased", "HTTP://cam/x", "http://cam/x"},
        {"unparsable_port", "http://cam:port/x?key=1", "********"},
        {"unparsable_space", "http://cam/a b?key=1", "********"},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::api
