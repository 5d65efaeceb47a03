// Readers for command arguments: each takes a key of the JSON argument object and yields the value or
// the framework's bad-arguments text, which names the key and the command and gives the reason.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace velmora::framework {

// A call's argument object as the bridge read it. A member whose value could not be taken from the
// message faithfully (nested too deeply, or a text holding a lone UTF-16 surrogate) holds null and has
// its reason in `faults`: a command that reads that key fails with the reason, and one that does not
// read it ignores it, as it ignores any other extra key.
class CallArgs : public boost::json::object {
 public:
  CallArgs() = default;
  // Implicit on purpose: a plain object read whole has no faults.
  CallArgs(boost::json::object values) : boost::json::object(std::move(values)) {}
  std::map<std::string, std::string, std::less<>> faults;
};

class ArgReader {
 public:
  ArgReader(std::string_view command, const boost::json::object& args) : command_(command), args_(args) {}
  ArgReader(std::string_view command, const CallArgs& args)
      : command_(command), args_(args), faults_(&args.faults) {}

  // A string; a missing key fails.
  velmora::Result<std::string> Text(std::string_view key) const;
  // A string, or null/missing as absent.
  velmora::Result<std::optional<std::string>> OptionalText(std::string_view key) const;
  // A boolean; null or missing is false.
  velmora::Result<bool> OptionalFlag(std::string_view key) const;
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
  // Any JSON value, or null when the key is missing.
  velmora::Result<const boost::json::value*> Value(std::string_view key) const;

 private:
  velmora::Error Fail(std::string_view key, const std::string& reason) const;
  std::string command_;
  const boost::json::object& args_;
  const std::map<std::string, std::string, std::less<>>* faults_ = nullptr;
};

// Failure text for a command name nobody handles.
std::string UnknownCommandText(std::string_view command);

// The JSON reader's description of a value of the wrong kind: "invalid type: string \"a\", expected a
// number".
std::string WrongKindText(const boost::json::value& value, std::string_view expected);

}  // namespace velmora::framework
