// The minimal XML reader behind the Hikvision extraction: a strict tokenizer (expat) that builds a tree
// of element names and leaf texts, with limits on depth and element count enforced while parsing.
// Only the predefined entities and numeric references are known; a document that declares entities
// is refused, so nothing is ever expanded. Bytes are read as UTF-8 whatever the declaration names.
// Pure functions; safe on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kesto::plate {

// One element: its local name (namespace prefix dropped), its trimmed character data when it has no
// child elements (empty otherwise) and its child elements in document order.
struct XmlNode {
  std::string name;
  std::string text;
  std::vector<XmlNode> children;
};

inline constexpr int kXmlMaxDepth = 64;
inline constexpr int kXmlMaxElements = 10000;

// Parses a whole document. Failures: "xml too deep", "xml has too many elements", "xml has several
// roots", "no xml document", "xml declares entities" or the tokenizer's message.
base::Result<XmlNode> ParseXml(std::string_view bytes);

// The first element, in pre-order from `root` itself, for which `test` holds; null when none.
const XmlNode* Walk(const XmlNode& root, const std::function<bool(const XmlNode&)>& test);

// Text of the first direct child named `child`, with non-empty text, of the first element named
// `parent` that has one; empty when none.
std::string ChildText(const XmlNode& root, std::string_view parent, std::string_view child);
// Text of the first element named `name` whose text is non-empty; empty when none.
std::string AnyText(const XmlNode& root, std::string_view name);
// Text of the first direct child of the root named `name` with non-empty text, else AnyText.
std::string TopText(const XmlNode& root, std::string_view name);

}  // namespace kesto::plate
