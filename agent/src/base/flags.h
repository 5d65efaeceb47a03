// Command-line flags in the manner of Go's flag package: "-name value", "-name=value", one or two
// hyphens, boolean flags without a value, parsing that stops at the first argument that is not a flag
// or after "--", "-h"/"-help" printing the flag list. Errors are printed with the flag list, as a user
// of such a program expects.
// Thread: one flag set belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kesto::base {

class FlagSet {
 public:
  // name appears in "Usage of NAME:"; output receives errors and the flag list.
  FlagSet(std::string name, std::ostream& output);

  // Defines a flag; the returned pointer stays valid as long as the set and holds the parsed value.
  std::string* String(const std::string& name, std::string value, std::string usage);
  bool* Bool(const std::string& name, bool value, std::string usage);
  std::int64_t* Int(const std::string& name, std::int64_t value, std::string usage);
  double* Float(const std::string& name, double value, std::string usage);

  // Parses the arguments (without the program name). A failure has already been printed with the flag
  // list; after "-h" or "-help" (when no such flag is defined) help_requested() is true.
  Result<void> Parse(const std::vector<std::string>& args);
  bool help_requested() const { return help_; }
  // The arguments after the flags.
  const std::vector<std::string>& args() const { return rest_; }
  // Whether the flag was given on the command line.
  bool IsSet(const std::string& name) const;

  // Writes "Usage of NAME:" and the flag list.
  void PrintUsage() const;
  // Writes the flag list, sorted by name, with each usage text and non-zero default.
  void PrintDefaults() const;

 private:
  enum class Kind { kString, kBool, kInt, kFloat };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string default_text;
    std::unique_ptr<std::string> s;
    std::unique_ptr<bool> b;
    std::unique_ptr<std::int64_t> i;
    std::unique_ptr<double> f;
  };

  Flag& Define(const std::string& name, Kind kind, std::string usage);
  Result<void> Set(Flag& flag, const std::string& value);
  Result<void> Fail(std::string message);

  std::string name_;
  std::ostream& output_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::vector<std::string> set_;
  bool help_ = false;
};

}  // namespace kesto::base
