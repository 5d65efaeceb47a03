#include "scale/terminator.h"

#include <cstddef>
#include <utility>

#include "base/format.h"

namespace kesto::scale {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character that starts at text[at], for messages: a whole UTF-8 sequence when one starts there,
// so that an escape such as a backslash before a Persian letter is shown readably; a stray byte shows
// as the replacement character rather than making the message invalid UTF-8.
std::string CharacterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return std::string(1, text[at]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length == 0 || at + length > text.size()) return "\xEF\xBF\xBD";
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return "\xEF\xBF\xBD";
  }
  return std::string(text.substr(at, length));
}

}  // namespace

base::Result<std::string> UnescapeTerminator(std::string_view escaped) {
  if (escaped.empty()) return base::MakeError("terminator is empty");
  std::string bytes;
  bytes.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (i + 1 == escaped.size()) return base::MakeError("dangling backslash in " + base::Quote(escaped));
    const char next = escaped[++i];
    switch (next) {
      case '\\':
        bytes.push_back('\\');
        break;
      case 'n':
        bytes.push_back('\n');
        break;
      case 'r':
        bytes.push_back('\r');
        break;
      case 't':
        bytes.push_back('\t');
        break;
      case 'x': {
        if (i + 2 >= escaped.size()) return base::MakeError("short \\x escape in " + base::Quote(escaped));
        const int high = HexDigit(escaped[i + 1]);
        const int low = HexDigit(escaped[i + 2]);
        if (high < 0 || low < 0) return base::MakeError("bad \\x escape in " + base::Quote(escaped));
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return base::MakeError("unknown escape \\" + CharacterAt(escaped, i) + " in " + base::Quote(escaped));
    }
  }
  return base::Result<std::string>(boost::system::in_place_value, std::move(bytes));
}

}  // namespace kesto::scale
