#include "plate/xml.h"

#include <expat.h>

#include <memory>
#include <optional>

#include "plate/text.h"

namespace kesto::plate {

namespace {

// An element's name without its prefix. Only local names are looked at, so a prefix need not be
// declared: "<h:plate>" is "plate" whether or not the document binds "h".
std::string_view LocalName(std::string_view qualified) {
  auto colon = qualified.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == qualified.size()) return qualified;
  return qualified.substr(colon + 1);
}

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

class TreeBuilder {
 public:
  explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

  static void OnStart(void* data, const XML_Char* name, const XML_Char**) {
    static_cast<TreeBuilder*>(data)->Start(name);
  }
  static void OnEnd(void* data, const XML_Char*) { static_cast<TreeBuilder*>(data)->End(); }
  static void OnText(void* data, const XML_Char* s, int len) {
    auto* self = static_cast<TreeBuilder*>(data);
    if (!self->open_.empty()) self->text_.append(s, static_cast<std::size_t>(len));
  }
  // Any entity declaration, general or parameter, internal or external, stops the parse.
  static void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<TreeBuilder*>(data)->Fail("xml declares entities");
  }
  // A reference to an entity that no declaration gave (possible with an external DTD) is not read.
  static void OnSkippedEntity(void* data, const XML_Char*, int) {
    static_cast<TreeBuilder*>(data)->Fail("xml refers to an unknown entity");
  }

  const std::optional<std::string>& error() const { return error_; }
  bool has_root() const { return root_.has_value(); }
  XmlNode TakeRoot() { return std::move(*root_); }

 private:
  void Start(const XML_Char* name) {
    if (open_.size() >= static_cast<std::size_t>(kXmlMaxDepth)) return Fail("xml too deep");
    if (++elements_ > kXmlMaxElements) return Fail("xml has too many elements");
    XmlNode node;
    node.name = std::string(LocalName(name));
    if (open_.empty()) {
      if (root_) return Fail("xml has several roots");
      root_ = std::move(node);
      open_.push_back(&*root_);
    } else {
      XmlNode* parent = open_.back();
      parent->children.push_back(std::move(node));
      // Pointers to open nodes stay valid: a vector is only appended to while its element is the
      // innermost open one, and the pointers kept are to elements of vectors no longer growing.
      open_.push_back(&parent->children.back());
    }
    text_.clear();
  }

  void End() {
    XmlNode* node = open_.back();
    if (node->children.empty()) node->text = std::string(TrimSpace(text_));
    text_.clear();
    open_.pop_back();
  }

  void Fail(std::string message) {
    if (!error_) error_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  std::optional<XmlNode> root_;
  std::vector<XmlNode*> open_;
  std::string text_;
  int elements_ = 0;
  std::optional<std::string> error_;
};

// After the root's end, expat calls everything but comments, processing instructions and white space
// junk. Text there is ignored; another element is a second root.
bool JunkIsElement(std::string_view rest) {
  auto lt = rest.find('<');
  if (lt == std::string_view::npos || lt + 1 >= rest.size()) return false;
  char next = rest[lt + 1];
  return next != '!' && next != '?' && next != '/';
}

// Past the end of the "<!DOCTYPE" at `at`, its internal subset included; npos when it does not end.
std::size_t DoctypeEnd(std::string_view b, std::size_t at) {
  constexpr auto npos = std::string_view::npos;
  auto past = [&](std::size_t from, std::string_view end) {
    auto e = b.find(end, from);
    return e == npos ? npos : e + end.size();
  };
  bool in_subset = false;
  std::size_t j = at + std::string_view("<!DOCTYPE").size();
  while (j != npos && j < b.size()) {
    const char c = b[j];
    const std::string_view here = b.substr(j);
    if (c == '"' || c == '\'') {
      j = past(j + 1, std::string_view(&c, 1));
    } else if (in_subset && here.starts_with("<!--")) {
      j = past(j + 4, "-->");
    } else if (in_subset && here.starts_with("<?")) {
      j = past(j + 2, "?>");
    } else if (in_subset) {
      if (c == ']') in_subset = false;
      ++j;
    } else if (c == '[') {
      in_subset = true;
      ++j;
    } else if (c == '>') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return npos;
}

// The markup before the root element (declaration, comments, processing instructions, document type)
// and where the root starts. Character data there is left out: the tokenizer would refuse it, while
// a camera's stray text before its document is as harmless as text after it.
struct Prolog {
  std::string markup;
  std::size_t root = 0;
};

Prolog SplitProlog(std::string_view b) {
  constexpr auto npos = std::string_view::npos;
  Prolog p;
  std::size_t i = 0;
  while (true) {
    const std::size_t lt = b.find('<', i);
    if (lt == npos) {
      p.root = b.size();
      return p;
    }
    const std::string_view here = b.substr(lt);
    std::size_t end = npos;
    if (here.starts_with("<?")) {
      end = b.find("?>", lt + 2);
      if (end != npos) end += 2;
    } else if (here.starts_with("<!--")) {
      end = b.find("-->", lt + 4);
      if (end != npos) end += 3;
    } else if (here.starts_with("<!DOCTYPE")) {
      end = DoctypeEnd(b, lt);
    }
    // The root, markup that does not end, or markup the tokenizer is to judge.
    if (end == npos) {
      p.root = lt;
      return p;
    }
    p.markup.append(b.substr(lt, end - lt));
    i = end;
  }
}

}  // namespace

base::Result<XmlNode> ParseXml(std::string_view bytes) {
  // Without namespace processing: names keep their prefixes, which LocalName drops. A protocol
  // encoding given here takes precedence over the document's declaration.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return base::MakeError("xml parser not created");
  XML_Parser p = parser.get();
  TreeBuilder builder(p);
  XML_SetUserData(p, &builder);
  XML_SetElementHandler(p, &TreeBuilder::OnStart, &TreeBuilder::OnEnd);
  XML_SetCharacterDataHandler(p, &TreeBuilder::OnText);
  XML_SetEntityDeclHandler(p, &TreeBuilder::OnEntityDecl);
  XML_SetSkippedEntityHandler(p, &TreeBuilder::OnSkippedEntity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  // The tokenizer reads the prolog's markup, then the document from its root on. XML_Parse takes an
  // int length, so large inputs go in pieces.
  const Prolog prolog = SplitProlog(bytes);
  const std::string_view document = bytes.substr(prolog.root);
  auto feed = [p](std::string_view text, bool final) {
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t off = 0;
    while (true) {
      const std::size_t n = std::min(kPiece, text.size() - off);
      const bool last = off + n == text.size();
      XML_Status status =
          XML_Parse(p, text.data() + off, static_cast<int>(n), last && final ? XML_TRUE : XML_FALSE);
      off += n;
      if (status != XML_STATUS_OK || last) return status;
    }
  };
  XML_Status status = feed(prolog.markup, false);
  if (status == XML_STATUS_OK) status = feed(document, true);

  if (builder.error()) return base::MakeError(*builder.error());
  if (status != XML_STATUS_OK) {
    XML_Error code = XML_GetErrorCode(p);
    if (code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT && builder.has_root()) {
      // The junk lies after the root, so its index counts the prolog's markup, then the document.
      const auto at = XML_GetCurrentByteIndex(p) - static_cast<XML_Index>(prolog.markup.size());
      std::string_view rest = at >= 0 && static_cast<std::size_t>(at) <= document.size()
                                  ? document.substr(static_cast<std::size_t>(at))
                                  : std::string_view{};
      if (JunkIsElement(rest)) return base::MakeError("xml has several roots");
      return builder.TakeRoot();
    }
    if (!builder.has_root() && (code == XML_ERROR_NO_ELEMENTS)) return base::MakeError("no xml document");
    return base::MakeError(std::string("xml: ") + XML_ErrorString(code) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(p)));
  }
  if (!builder.has_root()) return base::MakeError("no xml document");
  return builder.TakeRoot();
}

const XmlNode* Walk(const XmlNode& root, const std::function<bool(const XmlNode&)>& test) {
  // Iterative pre-order, so that no input can exhaust the stack (depth is bounded anyway).
  std::vector<const XmlNode*> stack{&root};
  while (!stack.empty()) {
    const XmlNode* node = stack.back();
    stack.pop_back();
    if (test(*node)) return node;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

namespace {

const XmlNode* FirstChildWithText(const XmlNode& node, std::string_view child) {
  for (const auto& c : node.children)
    if (c.name == child && !c.text.empty()) return &c;
  return nullptr;
}

}  // namespace

std::string ChildText(const XmlNode& root, std::string_view parent, std::string_view child) {
  const XmlNode* found = Walk(
      root, [&](const XmlNode& n) { return n.name == parent && FirstChildWithText(n, child) != nullptr; });
  return found ? FirstChildWithText(*found, child)->text : std::string();
}

std::string AnyText(const XmlNode& root, std::string_view name) {
  const XmlNode* found = Walk(root, [&](const XmlNode& n) { return n.name == name && !n.text.empty(); });
  return found ? found->text : std::string();
}

std::string TopText(const XmlNode& root, std::string_view name) {
  if (const XmlNode* c = FirstChildWithText(root, name)) return c->text;
  return AnyText(root, name);
}

}  // namespace kesto::plate
