// Small text helpers of plate intake: white-space trimming as cameras' payloads need it and counting
// code points. Pure functions; safe on any thread.
#pragma once

#include "base/utf8.h"

#include <cstddef>
#include <string_view>

namespace kesto::plate {

// `s` without leading and trailing Unicode white space; invalid bytes are kept.
using base::TrimSpace;

// Number of Unicode code points in `s`; each byte that is not valid UTF-8 counts as one.
std::size_t RuneCount(std::string_view s);

}  // namespace kesto::plate
