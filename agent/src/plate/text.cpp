/*
 * Counts code points by decoding and dropping them one by one.
 */
#include "plate/text.h"

#include "base/utf8.h"

namespace kesto::plate {

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    // The loop ends only if every decoded width is at least 1.
    s.remove_prefix(base::DecodeRune(s).width);
    ++n;
  }
  return n;
}

}  // namespace kesto::plate
