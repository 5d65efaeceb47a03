/*
 * Walks UTF-8 text by lead byte. Validation and display conversion share one helper that returns a
 * sequence's length or 0 and advance by it; the UTF-16 count bypasses it and relies on text
 * already validated.
 */
#include "framework/utf8_text.h"

#include <cstdint>

namespace velmora::framework {

namespace {

// Length of the well-formed sequence starting at `pos`, or 0 when the bytes there are ill-formed.
size_t SequenceLength(std::string_view bytes, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Bounds for the second byte alone; some leads narrow them, so E0 80 80, a three-byte NUL, is
  // refused.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below: a sequence cut off by the end of the text gives 0.
  if (bytes.size() - pos < length) return 0;
  if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t length = SequenceLength(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<uint8_t>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string ToDisplayText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t length = SequenceLength(bytes, pos);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Moves one byte, not a whole sequence, so a valid character right after survives: E2 82 41
      // gives two U+FFFD, then "A".
      ++pos;
    } else {
      text.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return text;
}

}  // namespace velmora::framework
