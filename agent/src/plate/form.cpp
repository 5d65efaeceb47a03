/*
 * Decodes what cameras put in headers, queries and URL-encoded bodies. The small consumers take a
 * pointer to a view and move it past what they read, so ParseMediaType walks its parameters once
 * from left to right. ParsePairs serves both the lenient and the strict reader, and Flatten
 * reduces its pairs to one value per name. Escaping and unescaping work byte by byte and do not
 * check the text's encoding.
 */
#include "plate/form.h"

#include "base/ascii.h"
#include "plate/text.h"

namespace kesto::plate {

using base::AsciiLower;

namespace {

// A MIME token (media types and their parameters): the HTTP token characters and the braces, which
// MIME does not count among its specials.
bool IsMimeTokenChar(char c) { return base::IsTokenChar(c) || c == '{' || c == '}'; }

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

// An empty result means no token starts here, and the view is then left where it was.
std::string_view ConsumeToken(std::string_view* s) {
  std::size_t n = 0;
  while (n < s->size() && IsMimeTokenChar((*s)[n])) ++n;
  std::string_view token = s->substr(0, n);
  s->remove_prefix(n);
  return token;
}

// A token or a quoted string; none when neither is there.
std::optional<std::string> ConsumeValue(std::string_view* s) {
  if (s->empty()) return std::nullopt;
  if ((*s)[0] != '"') {
    std::string_view token = ConsumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (std::size_t i = 1; i < s->size(); ++i) {
    char c = (*s)[i];
    if (c == '"') {
      s->remove_prefix(i + 1);
      return out;
    }
    // A backslash makes the next character literal, and the extra step of i keeps an escaped quote
    // from ending the string: "a\"b" yields a"b.
    if (c == '\\' && i + 1 < s->size()) c = (*s)[++i];
    out.push_back(c);
  }
  return std::nullopt;  // unterminated
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be present: for "%4" at i = 0 the test is 2 >= 2 and fails the whole
      // string, while "%41" passes with 2 < 3.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The decoded byte is not looked at again, so "%2541" becomes "%41" and "%2B" stays a plus
      // even where a plus means a blank.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string Escape(std::string_view s, bool path_segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // The shift below needs an unsigned value: byte 0xE9 must give 14 and 9, hence "%E9", where a
    // signed char could give a negative index.
    auto c = static_cast<unsigned char>(ch);
    bool keep = Unreserved(ch);
    if (path_segment) {
      switch (ch) {
        case '$':
        case '&':
        case '+':
        case ',':
        case ':':
        case ';':
        case '=':
        case '@':
          keep = true;
          break;
        default:
          break;
      }
    }
    if (keep) {
      out.push_back(ch);
    } else if (ch == ' ' && !path_segment) {
      // A literal plus is not in the kept set for queries and becomes "%2B", so QueryUnescape can
      // tell it from a blank. In a path segment a blank becomes "%20".
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

MediaType ParseMediaType(std::string_view value) {
  MediaType mt;
  std::string_view rest = value;
  auto semi = rest.find(';');
  std::string_view base = TrimSpace(rest.substr(0, semi));
  // The rest keeps its leading ";", so each round of the parameter loop can demand one before the
  // next name.
  rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi);
  // The type is a token, or two tokens joined by "/".
  {
    std::string_view b = base;
    std::string_view first = ConsumeToken(&b);
    // One token alone is enough, which lets a Content-Disposition value such as "form-data"
    // through; "a/b/c" is refused because text remains after the second token.
    if (first.empty()) return mt;
    if (!b.empty()) {
      if (b[0] != '/') return mt;
      b.remove_prefix(1);
      std::string_view second = ConsumeToken(&b);
      if (second.empty() || !b.empty()) return mt;
    }
  }
  // From here on a malformed parameter still returns the type, but without parameters.
  mt.type = AsciiLower(base);
  // Collected apart and moved into the result only after the whole list has parsed, so an early
  // return never exposes half a list.
  std::map<std::string, std::string> params;
  for (;;) {
    rest = SkipSpace(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return mt;
    rest.remove_prefix(1);
    rest = SkipSpace(rest);
    if (rest.empty()) break;  // a trailing ";" is allowed
    std::string_view key = ConsumeToken(&rest);
    if (key.empty()) return mt;
    rest = SkipSpace(rest);
    if (rest.empty() || rest[0] != '=') return mt;
    rest.remove_prefix(1);
    rest = SkipSpace(rest);
    std::optional<std::string> v = ConsumeValue(&rest);
    if (!v) return mt;
    // Lowering the name before the lookup makes "Name" and "name" count as the same parameter.
    std::string k = AsciiLower(key);
    if (params.count(k)) return mt;  // a repeated parameter is malformed
    params.emplace(std::move(k), std::move(*v));
  }
  mt.params = std::move(params);
  return mt;
}

std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }
std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
std::string PathEscape(std::string_view s) { return Escape(s, true); }
std::string QueryEscape(std::string_view s) { return Escape(s, false); }

namespace {

// Reads pairs; `strict` stops at the first bad piece.
base::Result<FieldList> ParsePairs(std::string_view text, bool strict) {
  FieldList out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    // The text moves on before the piece is judged, so each continue below still makes progress.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    // Tested on the raw piece, so an escaped "%3B" is accepted as part of a name or value.
    if (piece.find(';') != std::string_view::npos) {
      if (strict) return base::MakeError("invalid semicolon separator in query");
      continue;
    }
    // Splitting at the first "=" comes before decoding: "a=b=c" gives "a" and "b=c", an escaped
    // "%3D" stays data, and a piece without "=" gets an empty value.
    auto eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (!key || !value) {
      if (strict) return base::MakeError("invalid URL escape");
      continue;
    }
    // Checked before adding, so exactly kMaxFormFields pairs pass and the next one fails. Empty
    // pieces do not count.
    if (strict && out.size() >= kMaxFormFields) return base::MakeError("too many form fields");
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace

// Every error return in ParsePairs requires strict, so value() has a result here.
FieldList ParseQueryLenient(std::string_view query) { return ParsePairs(query, false).value(); }

base::Result<FieldList> ParseFormStrict(std::string_view body) { return ParsePairs(body, true); }

Form Flatten(const FieldList& fields) {
  Form form;
  // emplace leaves a name that is already there alone, so the first value wins even when it is
  // empty.
  for (const auto& [name, value] : fields) form.emplace(name, std::string(TrimSpace(value)));
  return form;
}

}  // namespace kesto::plate
