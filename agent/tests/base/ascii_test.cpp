#include "base/ascii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kesto::base {
namespace {

TEST(AsciiLowerTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Multipart/Form-Data; BOUNDARY=X"), "multipart/form-data; boundary=x");
  // Persian and other UTF-8 bytes pass unchanged.
  EXPECT_EQ(AsciiLower("ANPR.XML \u067e\u0644\u0627\u06a9"), "anpr.xml \u067e\u0644\u0627\u06a9");
}

TEST(IsTokenCharTest, TakesTheHttpTokenCharactersOnly) {
  const std::string want = "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string got;
  for (int c = 0; c < 256; ++c)
    if (IsTokenChar(static_cast<char>(c))) got.push_back(static_cast<char>(c));
  std::string sorted_want = want;
  std::sort(sorted_want.begin(), sorted_want.end());
  EXPECT_EQ(got, sorted_want);
}

TEST(BackslashEscapeTest, EscapesQuoteBackslashAndLineControls) {
  EXPECT_EQ(BackslashEscape(U'"'), "\\\"");
  EXPECT_EQ(BackslashEscape(U'\\'), "\\\\");
  EXPECT_EQ(BackslashEscape(U'\n'), "\\n");
  EXPECT_EQ(BackslashEscape(U'\r'), "\\r");
  EXPECT_EQ(BackslashEscape(U'\t'), "\\t");
  for (char32_t other : {U'a', U'\b', U'\0', U'%', U'\u2028', U'\u0628'})
    EXPECT_EQ(BackslashEscape(other), "");
}

}  // namespace
}  // namespace kesto::base
