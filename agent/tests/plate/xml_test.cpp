/*
 * Feeds XML text to ParseXml and checks the outcome from two sides. One table of documents, some
 * built by helpers to sit exactly on a limit, checks whether a document is read and how its error
 * message begins. The remaining tests take the returned tree apart: local names, trimmed leaf
 * texts, child order, and the search functions that run over it. Each test parses its own
 * document, so the tests share no state.
 */
#include "plate/xml.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

// The depth counts elements and not the text inside them: Nested(2) gives "<e><e>x</e></e>".
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<e>";
  s += "x";
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

// The root is one of the n elements, so the loop starts at 1: ManyElements(3) gives
// "<r><c/><c/></r>".
std::string ManyElements(int n) {
  std::string s = "<r>";
  for (int i = 1; i < n; ++i) s += "<c/>";
  return s + "</r>";
}

// The error holds the start of the message. A row with "xml: " accepts whatever follows that
// prefix.
struct XmlCase {
  std::string name;
  std::string xml;
  std::string error;  // empty: parses
};

class XmlErrorTest : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlErrorTest, EnforcesLimitsAndSafeForms) {
  auto got = ParseXml(GetParam().xml);
  if (GetParam().error.empty()) {
    // The streamed part runs when the check fails, so error() is not called on a result that holds
    // a tree.
    EXPECT_TRUE(got.has_value()) << got.error().message;
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message.substr(0, GetParam().error.size()), GetParam().error);
  }
}

// Limits come as pairs, the last value read and the first one refused: 64 and 65 levels, 10000 and
// 10001 elements. Entity declarations are refused even when unused, as the parameter entity row
// shows, while a DOCTYPE without them is read. The name of a row becomes part of the test name, so
// it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlErrorTest,
    ::testing::ValuesIn(std::vector<XmlCase>{
        {"depth_64_read", Nested(64), ""},
        {"depth_65_too_deep", Nested(65), "xml too deep"},
        {"elements_10000_read", ManyElements(10000), ""},
        {"elements_10001_too_many", ManyElements(10001), "xml has too many elements"},
        {"two_roots", "<a/><b/>", "xml has several roots"},
        {"text_after_root_ignored", "<a>1</a> trailing words", ""},
        {"comment_after_root", "<a/><!-- c -->", ""},
        {"empty", "", "no xml document"},
        {"declaration_only", "<?xml version=\"1.0\"?>", "no xml document"},
        {"mismatched_tags", "<a><b></a></b>", "xml: "},
        {"unquoted_attribute", "<a x=1/>", "xml: "},
        {"unknown_entity", "<a>&nbsp;</a>", "xml: "},
        {"internal_entity_declared",
         "<!DOCTYPE a [<!ENTITY e \"xxxxxxxx\"><!ENTITY f \"&e;&e;&e;&e;\">]><a>&f;</a>",
         "xml declares entities"},
        {"parameter_entity_declared", "<!DOCTYPE a [<!ENTITY % p \"x\">]><a/>", "xml declares entities"},
        {"external_entity_declared", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         "xml declares entities"},
        {"external_dtd_unknown_entity", "<!DOCTYPE a SYSTEM \"http://x/a.dtd\"><a>&e;</a>",
         "xml refers to an unknown entity"},
        {"doctype_without_entities", "<!DOCTYPE a><a>1</a>", ""},
        {"undeclared_prefix_read", "<x:a><x:b>1</x:b></x:a>", ""},
        {"text_before_root_ignored", "stray words <a>1</a>", ""},
        {"text_around_prolog_markup_ignored",
         "x<?xml version=\"1.0\"?>y<!-- c -->z<!DOCTYPE a [<!ATTLIST a b CDATA \"]>\"><!-- ] -->]>w<a/>", ""},
        {"only_text", "just words", "no xml document"},
        {"text_before_two_roots", "x<a/><b/>", "xml has several roots"},
        {"entity_declared_after_text", "x<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>",
         "xml declares entities"},
        {"comment_before_root_not_closed", "x<!-- <a/>", "xml: "},
        {"end_tag_before_root", "x</a><a/>", "xml: "},
    }),
    [](const auto& row) { return row.param.name; });

TEST(XmlTreeTest, BuildsLocalNamesAndLeafTexts) {
  auto got = ParseXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<h:Alert xmlns:h=\"urn:x\" xmlns=\"urn:y\"><h:ip> 10.0.0.1 </h:ip>"
      "<mixed>lost<child>kept</child>lost too</mixed><cdata><![CDATA[ <b>&amp; ]]></cdata>"
      "<ent>&lt;&#x628;&#1576;&gt;</ent><!-- note --><?pi x?><empty/></h:Alert>");
  // Must stop the test here, since the tree is dereferenced right after.
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const XmlNode& root = *got;
  EXPECT_EQ(root.name, "Alert");
  // The comment and the processing instruction add no nodes, which leaves ip, mixed, cdata, ent
  // and empty. Checking the size first also guards the indexing below.
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[0].name, "ip");
  EXPECT_EQ(root.children[0].text, "10.0.0.1");
  // An element with child elements has no text of its own: "lost" and "lost too" are dropped,
  // while the child keeps its text.
  EXPECT_EQ(root.children[1].text, "");
  EXPECT_EQ(root.children[1].children[0].text, "kept");
  // CDATA is trimmed at its ends like other text, but "&amp;" inside it stays undecoded.
  EXPECT_EQ(root.children[2].text, "<b>&amp;");
  // Hexadecimal 628 and decimal 1576 are the same character, so both reference forms must give
  // U+0628.
  EXPECT_EQ(root.children[3].text, "<\u0628\u0628>");
  EXPECT_EQ(root.children[4].text, "");
}

// Names are read without their prefixes, declared or not; character data before the root is left out
// as that after it is.
TEST(XmlTreeTest, ReadsUndeclaredPrefixesByLocalNameAndSkipsTextBeforeTheRoot) {
  auto got = ParseXml(
      "camera says hi\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<cam:EventNotificationAlert><cam:ANPR><cam:licensePlate>12B345</cam:licensePlate></cam:ANPR>"
      "<:odd>1</:odd><tail:>2</tail:><a:b:c>3</a:b:c></cam:EventNotificationAlert> bye");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->name, "EventNotificationAlert");
  EXPECT_EQ(ChildText(*got, "ANPR", "licensePlate"), "12B345");
  ASSERT_EQ(got->children.size(), 4u);
  // A colon at the very start or end separates no prefix, so the name stays whole. In "a:b:c" the
  // cut is at the first colon and leaves "b:c".
  EXPECT_EQ(got->children[1].name, ":odd");
  EXPECT_EQ(got->children[2].name, "tail:");
  EXPECT_EQ(got->children[3].name, "b:c");
}

// Whatever the declaration names, the bytes are UTF-8 and come through unchanged.
TEST(XmlTreeTest, ReadsBytesAsUtf8WhateverTheDeclaredEncoding) {
  for (std::string enc : {"ISO-8859-1", "windows-1256", "x-unknown"}) {
    auto got = ParseXml("<?xml version=\"1.0\" encoding=\"" + enc + "\"?><p>12\u0628345</p>");
    ASSERT_TRUE(got.has_value()) << enc << ": " << got.error().message;
    EXPECT_EQ(got->text, "12\u0628345") << enc;
  }
}

TEST(XmlSearchTest, PreOrderSearches) {
  auto got = ParseXml(
      "<r><deep><ipAddress>9.9.9.9</ipAddress></deep><ipAddress></ipAddress>"
      "<ANPR><other>1</other></ANPR><ANPR><licensePlate/><licensePlate>P2</licensePlate></ANPR>"
      "<x><licensePlate>P3</licensePlate></x><channelID>4</channelID></r>");
  ASSERT_TRUE(got.has_value());
  // The first ANPR lacks the child and is passed over; the empty licensePlate is skipped.
  EXPECT_EQ(ChildText(*got, "ANPR", "licensePlate"), "P2");
  EXPECT_EQ(ChildText(*got, "PlateInfo", "plate"), "");
  // P2 comes before P3 in document order, and the empty licensePlate ahead of both does not end
  // the search.
  EXPECT_EQ(AnyText(*got, "licensePlate"), "P2");
  // The root's own child is empty, so the search goes deep.
  EXPECT_EQ(TopText(*got, "ipAddress"), "9.9.9.9");
  EXPECT_EQ(TopText(*got, "channelID"), "4");
  EXPECT_EQ(TopText(*got, "missing"), "");
  // The predicate accepts any node, so the first node visited is returned. That must be the root
  // itself, by address and not as a copy.
  const XmlNode* first = Walk(*got, [](const XmlNode&) { return true; });
  EXPECT_EQ(first, &*got);
}

}  // namespace
}  // namespace kesto::plate
