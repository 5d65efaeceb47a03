/*
 * Checks the reading of minisign keys and signatures, and the verification built on them, against
 * files made by the minisign program itself. Each verification row makes its signature and data
 * from two shared key pairs, often spoiling one part, and the test then parses both files,
 * verifies, and compares the reason for a refusal. Further tests feed damaged signature files and
 * wrong key texts to the parsers alone.
 */
#include "framework/plugins/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "updater/update_fixtures.h"

namespace velmora::testing {
namespace {

using framework::plugins::DecodeBase64;
using framework::plugins::ParseMinisignKey;
using framework::plugins::ParseMinisignSignature;
using framework::plugins::VerifyMinisign;

// The bytes at the end are not valid UTF-8, so the data has to be treated as bytes and not as
// text.
const std::string kData = "the package's bytes\n\x01\x02\xff";

// Key pairs made once for the suite: ours (trusted) and another one.
struct Keys {
  // Declared first because members are initialised in this order and both pairs are made inside
  // this folder.
  TempDir dir;
  MinisignPair ours{dir.path() / "ours"};
  MinisignPair other{dir.path() / "other"};
};
Keys& TheKeys() {
  // Made on the first call, since each pair costs a run of minisign, and then shared by the tests
  // that need keys.
  static Keys* keys = new Keys;
  return *keys;
}

// Lines of a signature file, to tamper with one.
std::vector<std::string> LinesOf(const std::string& text) {
  // getline drops the line ends and gives no extra line after a final one, so Join restores a file
  // that ends in a newline exactly.
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

struct Material {
  std::string signature;
  // A row that gives only a signature is verified against the unchanged data.
  std::string data = kData;
};

struct VerifyCase {
  std::string name;
  // A function and not a finished value, so signing waits until the test runs and no key is needed
  // while the rows are being listed.
  std::function<Material(const Keys&)> make;
  std::string error;  // a part of the failure; empty: verifies
};
void PrintTo(const VerifyCase& row, std::ostream* os) { *os << row.name; }

class MinisignVerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(MinisignVerifyTest, ChecksWithOurKey) {
  const Keys& keys = TheKeys();
  auto key = ParseMinisignKey(keys.ours.PublicKey());
  ASSERT_TRUE(key) << key.error().message;
  const Material material = GetParam().make(keys);
  auto signature = ParseMinisignSignature(material.signature);
  // Spoiled signatures must still parse, so that a refusal comes from the verification and not
  // from the file's form.
  ASSERT_TRUE(signature) << signature.error().message;
  auto verified = VerifyMinisign(*key, *signature, material.data);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(verified) << verified.error().message;
  } else {
    ASSERT_FALSE(verified);
    // The reason is compared too, or a row refused on other grounds would pass unnoticed.
    EXPECT_NE(verified.error().message.find(GetParam().error), std::string::npos) << verified.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, MinisignVerifyTest,
    ::testing::ValuesIn(std::vector<VerifyCase>{
        {"prehashed_by_our_key", [](const Keys& k) { return Material{k.ours.Sign(kData)}; }, ""},
        {"legacy_by_our_key", [](const Keys& k) { return Material{k.ours.Sign(kData, true)}; }, ""},
        {"empty_data",
         [](const Keys& k) {
           // The empty data has to be spelled out, as leaving it away would mean kData.
           return Material{k.ours.Sign(""), ""};
         },
         ""},
        {"changed_data",
         [](const Keys& k) {
           return Material{k.ours.Sign(kData), kData + "x"};
         },
         "the data does not match"},
        {"changed_data_legacy",
         [](const Keys& k) {
           return Material{k.ours.Sign(kData, true), "x" + kData};
         },
         "the data does not match"},
        {"other_key", [](const Keys& k) { return Material{k.other.Sign(kData)}; }, "not by the trusted key"},
        {"other_key_claiming_our_id",
         [](const Keys& k) {
           auto ours = LinesOf(k.ours.Sign(kData));
           auto theirs = LinesOf(k.other.Sign(kData));
           // Our algorithm and key id, their signature bytes.
           std::string line = *DecodeBase64(theirs[1]);
           // The first two bytes name the algorithm and the next eight the key. With ours in place
           // the check of the key id passes, and only the signature can give the forgery away.
           // Without this the row would end like other_key.
           line.replace(0, 10, DecodeBase64(ours[1])->substr(0, 10));
           theirs[1] = Base64(line);
           return Material{Join(theirs)};
         },
         "the data does not match"},
        {"changed_trusted_comment",
         [](const Keys& k) {
           auto lines = LinesOf(k.ours.Sign(kData, false, "version 0.2.0"));
           // The signature over the data stays valid. Only the one on the last line, which also
           // covers this comment, can notice the change.
           lines[2] = "trusted comment: version 9.9.9";
           return Material{Join(lines)};
         },
         "the trusted comment does not match"},
        {"prehashed_marked_legacy",
         [](const Keys& k) {
           auto lines = LinesOf(k.ours.Sign(kData));
           std::string line = *DecodeBase64(lines[1]);
           // The tag decides whether the data or its hash is checked. The signature was made over
           // the hash, so reading it as the legacy kind must fail.
           line[1] = 'd';  // "Ed"
           lines[1] = Base64(line);
           return Material{Join(lines)};
         },
         "the data does not match"},
    }),
    [](const auto& row) { return row.param.name; });

struct ParseCase {
  std::string name;
  std::string text;
};
void PrintTo(const ParseCase& row, std::ostream* os) { *os << row.name; }

class MinisignParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MinisignParseTest, RefusesSignatureFile) { EXPECT_FALSE(ParseMinisignSignature(GetParam().text)); }

// The rows break one rule of the form after another: number of lines, opening comment, encoding,
// length. In the last, eight base64 characters hold six bytes, fewer than the ten that algorithm
// and key id need alone.
INSTANTIATE_TEST_SUITE_P(Damaged, MinisignParseTest,
                         ::testing::ValuesIn(std::vector<ParseCase>{
                             {"empty", ""},
                             {"three_lines", "untrusted comment: x\nRUQAAAAA\ntrusted comment: y\n"},
                             {"no_untrusted_comment", "x\nRUQ=\ntrusted comment: y\nAAAA\n"},
                             {"signature_not_base64",
                              "untrusted comment: x\n!!!!\ntrusted comment: y\nAAAA\n"},
                             {"signature_too_short", "untrusted comment: x\nRUQAAAAA\ntrusted comment: y\n" +
                                                         std::string(88, 'A') + "\n"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(MinisignKeyTest, ReadsTheKeyFileOrItsKeyLineAndRefusesOthers) {
  const std::string file = TheKeys().ours.PublicKey();
  auto whole = ParseMinisignKey(file);
  ASSERT_TRUE(whole) << whole.error().message;
  // The second line alone, without its comment, must give the same key as the whole file.
  auto line = ParseMinisignKey(LinesOf(file)[1]);
  ASSERT_TRUE(line);
  EXPECT_EQ(whole->key, line->key);
  // minisign names the key by its id in the comment line, without leading zeros.
  std::string id = framework::plugins::KeyIdText(whole->key_id);
  // An id "000A" becomes "A". For one of zeros only, the search finds nothing and the minimum
  // leaves the last digit, so the text never becomes empty.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(file.find("public key " + id + "\n"), std::string::npos) << file;
  EXPECT_FALSE(ParseMinisignKey(""));
  EXPECT_FALSE(ParseMinisignKey("untrusted comment: x\nAAAA\n"));
  // A valid key line does not help when the line above it is not an untrusted comment.
  EXPECT_FALSE(ParseMinisignKey("comment\n" + LinesOf(file)[1]));
  // A signature line is not a key.
  EXPECT_FALSE(ParseMinisignKey(LinesOf(TheKeys().ours.Sign(kData))[1]));
}

}  // namespace
}  // namespace velmora::testing
