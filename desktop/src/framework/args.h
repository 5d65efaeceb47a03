// Readers for command arguments: each takes a key of the JSON argument object and yields the value or
// the framework's bad-arguments text, which names the key and the command and gives the reason.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace velmora::framework {

class ArgReader {
 public:
  ArgReader(std::string_view command, const boost::json::object& args) : command_(command), args_(args) {}

  // A string; a missing key fails.
  velmora::Result<std::string> Text(std::string_view key) const;
  // A string, or null/missing as absent.
  velmora::Result<std::optional<std::string>> OptionalText(std::string_view key) const;
  // A number of any JSON kind, as a 64-bit float.
  velmora::Result<double> Number(std::string_view key) const;
  // A whole number in [0, 2^32), as page-side handles are; anything else fails.
  velmora::Result<uint32_t> Handle(std::string_view key) const;
  // An array of integers 0-255.
  velmora::Result<std::vector<uint8_t>> Bytes(std::string_view key) const;
  // A string that must be one of `allowed`.
  velmora::Result<std::string> OneOf(std::string_view key, const std::vector<std::string>& allowed) const;
  // An array of strings.
  velmora::Result<std::vector<std::string>> TextList(std::string_view key) const;

 private:
  velmora::Error Fail(std::string_view key, const std::string& reason) const;
  std::string command_;
  const boost::json::object& args_;
};

// Failure text for a command name nobody handles.
std::string UnknownCommandText(std::string_view command);

// The JSON reader's description of a value of the wrong kind: "invalid type: string \"a\", expected a
// number".
std::string WrongKindText(const boost::json::value& value, std::string_view expected);

}  // namespace velmora::framework
