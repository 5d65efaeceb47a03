/*
 * Checks the way from a request path to the content behind it: FindAsset picks a table entry for
 * the path, MediaTypeFor names a type from an entry's key, and Decompress unpacks an entry's
 * bytes. The lookup cases use small hand-made tables, while the Decompress cases start from the
 * table built into the program and so depend on FindAsset finding the page first. The table-driven
 * suites hold one row per rule, and a row's name becomes the name of its test.
 */
#include "framework/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::framework {
namespace {

struct FindCase {
  std::string name;
  std::string path;
  std::string key;  // expected key; empty: nothing found
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const FindCase& row, std::ostream* os) { *os << row.name; }

class FindAssetTest : public ::testing::TestWithParam<FindCase> {};

// A table of keys only: lookup never reads the bytes.
const std::vector<EmbeddedAsset> kTable = {
    {"/index.html", nullptr, 0},      {"/main-ABC.js", nullptr, 0},   {"/settings.html", nullptr, 0},
    {"/help/index.html", nullptr, 0}, {"/fonts/a.woff2", nullptr, 0},
};

TEST_P(FindAssetTest, FallsBackLikeTheInterfaceRoutes) {
  auto found = FindAsset(kTable, GetParam().path);
  // Stops the test before the next line reads through an empty result.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->key, GetParam().key);
}

// A path that is no key is tried in longer forms before the entry page is given. "/settings" ends
// at "/settings.html"; "/help" has no "/help.html" here and ends at "/help/index.html";
// "/ridedur/42" matches in no form and gets "/index.html". A key in the wrong letter case counts
// as no match and takes that last step too.
INSTANTIATE_TEST_SUITE_P(Paths, FindAssetTest,
                         ::testing::ValuesIn(std::vector<FindCase>{
                             {"empty_is_entry_page", "", "/index.html"},
                             {"root_is_entry_page", "/", "/index.html"},
                             {"exact_key", "/main-ABC.js", "/main-ABC.js"},
                             {"nested_exact_key", "/fonts/a.woff2", "/fonts/a.woff2"},
                             {"html_appended", "/settings", "/settings.html"},
                             {"index_appended", "/help", "/help/index.html"},
                             {"folder_with_slash", "/help/", "/help/index.html"},
                             {"route_falls_back_to_entry", "/ridedur/42", "/index.html"},
                             {"case_matters", "/MAIN-abc.js", "/index.html"},
                             {"no_leading_slash", "main-ABC.js", "/main-ABC.js"},
                         }),
                         [](const auto& row) { return row.param.name; });

// The fallback needs "/index.html" to be in the table. Without it an unknown route finds nothing,
// while an exact key is still found.
TEST(FindAssetTest, NothingWithoutAnEntryPage) {
  const std::vector<EmbeddedAsset> table = {{"/a.js", nullptr, 0}};
  EXPECT_FALSE(FindAsset(table, "/route").has_value());
  EXPECT_TRUE(FindAsset(table, "/a.js").has_value());
}

struct TypeCase {
  std::string name;
  std::string key;
  std::string type;
};
void PrintTo(const TypeCase& row, std::ostream* os) { *os << row.name; }

class MediaTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MediaTypeTest, StandardTypeOfTheExtension) {
  EXPECT_EQ(MediaTypeFor(GetParam().key), GetParam().type);
}

// Letter case does not matter in an extension, unlike in a lookup. The extension is sought in the
// last path segment only, so the dot of "/v1.2/readme" does not count. A missing and an unknown
// extension share the generic type.
INSTANTIATE_TEST_SUITE_P(Keys, MediaTypeTest,
                         ::testing::ValuesIn(std::vector<TypeCase>{
                             {"page", "/index.html", "text/html"},
                             {"script", "/main-X2.js", "text/javascript"},
                             {"style", "/styles-Q.css", "text/css"},
                             {"svg", "/images/mark.svg", "image/svg+xml"},
                             {"icon", "/favicon.ico", "image/vnd.microsoft.icon"},
                             {"font", "/fonts/Vazirmatn-Bold.woff2", "font/woff2"},
                             {"upper_case_extension", "/A.HTML", "text/html"},
                             {"no_extension", "/LICENSE", "application/octet-stream"},
                             {"dot_in_folder_only", "/v1.2/readme", "application/octet-stream"},
                             {"unknown", "/x.bin", "application/octet-stream"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(DecompressTest, EmbeddedPagesComeBackWhole) {
  auto table = EmbeddedAssets();
  auto page = FindAsset(table, "/print-host.html");
  ASSERT_TRUE(page.has_value());
  auto bytes = Decompress(*page);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  // Two fragments are searched for, so the page may change elsewhere without breaking this test.
  EXPECT_NE(bytes->find("<title>print</title>"), std::string::npos);
  EXPECT_NE(bytes->find("dir=\"rtl\""), std::string::npos);
}

TEST(DecompressTest, CorruptBytesFail) {
  auto table = EmbeddedAssets();
  auto page = FindAsset(table, "/index.html");
  ASSERT_TRUE(page.has_value());
  // A cut stream and garbage are both refused, never served half.
  EmbeddedAsset cut{page->key, page->data, page->size / 2};
  EXPECT_FALSE(Decompress(cut).has_value());
  // The elements are single bytes, so sizeof gives the length, 6.
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_FALSE(Decompress(EmbeddedAsset{"/g.js", garbage, sizeof garbage}).has_value());
}

}  // namespace
}  // namespace velmora::framework
