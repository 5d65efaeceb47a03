#include "plate/text.h"

#include "base/utf8.h"

namespace kesto::plate {

namespace {

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Width of the rune that ends at `end` when it is white space, else 0.
std::size_t TrailingSpaceWidth(std::string_view s) {
  // A rune is at most four bytes; try each possible start.
  for (std::size_t w = 1; w <= 4 && w <= s.size(); ++w) {
    base::DecodedRune d = base::DecodeRune(s.substr(s.size() - w));
    if (d.width == w && d.rune != base::kRuneError) return IsSpaceRune(d.rune) ? w : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    if (d.rune == base::kRuneError || !IsSpaceRune(d.rune)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    std::size_t w = TrailingSpaceWidth(s);
    if (w == 0) break;
    s.remove_suffix(w);
  }
  return s;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(base::DecodeRune(s).width);
    ++n;
  }
  return n;
}

}  // namespace kesto::plate
