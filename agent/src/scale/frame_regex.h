// Compiling a profile's frame expression, shared by the parser and the profile checks so that both
// accept exactly the same syntax.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kesto::scale {

// What one frame expression may cost. The engine's memory budget bounds the compiled program and its
// matching caches (a bigger expression fails to compile with the engine's own message); the cap on
// capture groups bounds the matcher's work per byte, which grows with every group it must track.
inline constexpr std::int64_t kFrameRegexMaxMem = 1 << 20;
inline constexpr int kMaxFrameGroups = 32;

// Compiles a frame expression: Perl classes (\d, \s), inline flags ((?i), (?i:...)), named groups
// (?P<name>...), leftmost-first matching, linear time, within kFrameRegexMaxMem. The result may have
// failed: check ok() and read error() for the engine's message.
std::unique_ptr<RE2> CompileFrameRegex(const std::string& pattern);

// Whether the compiled expression has more capture groups than kMaxFrameGroups.
bool TooManyGroups(const RE2& re);

// Index of the capture group with this name, or -1 when the expression has none.
int GroupIndex(const RE2& re, const std::string& name);

}  // namespace kesto::scale
