// Compiling a profile's frame expression, shared by the parser and the profile checks so that both
// accept exactly the same syntax.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>

namespace kesto::scale {

// Compiles a frame expression: Perl classes (\d, \s), inline flags ((?i), (?i:...)), named groups
// (?P<name>...), leftmost-first matching, linear time. The result may have failed: check ok() and
// read error() for the engine's message.
std::unique_ptr<RE2> CompileFrameRegex(const std::string& pattern);

// Index of the capture group with this name, or -1 when the expression has none.
int GroupIndex(const RE2& re, const std::string& name);

}  // namespace kesto::scale
