#include "scale/frame_regex.h"

namespace kesto::scale {

std::unique_ptr<RE2> CompileFrameRegex(const std::string& pattern) {
  RE2::Options options;
  // Frames are matched as printable ASCII text; the expression itself may still be UTF-8.
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_longest_match(false);
  options.set_posix_syntax(false);
  // A bad expression typed by the technician is reported through error(), not on stderr.
  options.set_log_errors(false);
  options.set_max_mem(kFrameRegexMaxMem);
  return std::make_unique<RE2>(pattern, options);
}

bool TooManyGroups(const RE2& re) { return re.NumberOfCapturingGroups() > kMaxFrameGroups; }

int GroupIndex(const RE2& re, const std::string& name) {
  const auto& groups = re.NamedCapturingGroups();
  const auto it = groups.find(name);
  return it == groups.end() ? -1 : it->second;
}

}  // namespace kesto::scale
