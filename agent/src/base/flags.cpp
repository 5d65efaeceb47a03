/*
 * Defines typed command-line flags, fills them from an argument list and prints their help. The
 * defining methods store a flag with its default under its name and hand out a pointer to the
 * value; Parse later writes through Set into that same value. So flags must be defined before
 * Parse, and their values read after it. Errors other than a help request go through Fail, which
 * prints the text and the flag list before returning the error.
 */
#include "base/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kesto::base {

namespace {

// Go's %q for the short texts that flag values are.
std::string QuoteArg(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Bytes from 0x80 up match none of the escapes below and pass through, so UTF-8 text stays
    // readable; a control byte such as 1 becomes \x01.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Takes only these exact spellings; "yes" or "tRue" returns false and leaves *out untouched.
bool ParseBool(std::string_view v, bool* out) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (v == t) return *out = true, true;
  for (const char* f : kFalse)
    if (v == f) return *out = false, true;
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), output_(output) {}

FlagSet::Flag& FlagSet::Define(const std::string& name, Kind kind, std::string usage) {
  // Checked before the lookup below, which would otherwise hand back the existing flag and let its
  // kind be overwritten.
  if (flags_.count(name) != 0) throw std::logic_error("flag redefined: " + name);
  Flag& flag = flags_[name];
  flag.kind = kind;
  flag.usage = std::move(usage);
  return flag;
}

std::string* FlagSet::String(const std::string& name, std::string value, std::string usage) {
  Flag& flag = Define(name, Kind::kString, std::move(usage));
  // The default text is made before the value is moved away on the next line. An empty default
  // gets no text, and PrintDefaults then leaves out the "(default ...)" part; the other kinds do
  // the same for false and 0.
  if (!value.empty()) flag.default_text = QuoteArg(value);
  flag.s = std::make_unique<std::string>(std::move(value));
  // The value has its own heap allocation, so this pointer is not disturbed when more flags are
  // added.
  return flag.s.get();
}

bool* FlagSet::Bool(const std::string& name, bool value, std::string usage) {
  Flag& flag = Define(name, Kind::kBool, std::move(usage));
  if (value) flag.default_text = "true";
  flag.b = std::make_unique<bool>(value);
  return flag.b.get();
}

std::int64_t* FlagSet::Int(const std::string& name, std::int64_t value, std::string usage) {
  Flag& flag = Define(name, Kind::kInt, std::move(usage));
  if (value != 0) flag.default_text = std::to_string(value);
  flag.i = std::make_unique<std::int64_t>(value);
  return flag.i.get();
}

double* FlagSet::Float(const std::string& name, double value, std::string usage) {
  Flag& flag = Define(name, Kind::kFloat, std::move(usage));
  if (value != 0) flag.default_text = fmt::format("{}", value);
  flag.f = std::make_unique<double>(value);
  return flag.f.get();
}

// Writes through the one pointer that matches the flag's kind; the other three are null. On an
// error the old value stays.
Result<void> FlagSet::Set(Flag& flag, const std::string& value) {
  switch (flag.kind) {
    case Kind::kString:
      *flag.s = value;
      return {};
    case Kind::kBool: {
      bool b = false;
      if (!ParseBool(value, &b)) return MakeError("parse error");
      *flag.b = b;
      return {};
    }
    case Kind::kInt: {
      if (value.empty()) return MakeError("parse error");
      // strtoll sets errno on overflow but never clears it, so an older ERANGE would be taken for
      // this one.
      errno = 0;
      char* end = nullptr;
      // Base 0 reads the prefix: "0x1F" gives 31 and "010" gives 8.
      long long v = std::strtoll(value.c_str(), &end, 0);
      if (end == value.c_str() || *end != '\0') return MakeError("parse error");
      if (errno == ERANGE) return MakeError("value out of range");
      *flag.i = v;
      return {};
    }
    case Kind::kFloat: {
      // strtod skips leading white space, so such a value has to be refused before the call.
      if (value.empty() || std::isspace(static_cast<unsigned char>(value[0])))
        return MakeError("parse error");
      errno = 0;
      char* end = nullptr;
      double v = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0') return MakeError("parse error");
      // ERANGE is also raised for numbers too small to hold, and those are kept: "1e999" is
      // refused, while "1e-999" is stored as 0 or close to it.
      if (errno == ERANGE && std::isinf(v)) return MakeError("value out of range");
      *flag.f = v;
      return {};
    }
  }
  return {};
}

Result<void> FlagSet::Fail(std::string message) {
  output_ << message << "\n";
  PrintUsage();
  return MakeError(std::move(message));
}

// Goes from left to right and stops at the first error; flags read before it keep their new values
// and args() stays empty.
Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  help_ = false;
  rest_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" counts as an ordinary argument and ends the flags, but "-5" in this place is
    // looked up as a flag named 5.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
    ++i;
    bool has_value = false;
    std::string value;
    // Only the first "=" splits, so "-expr=a=b" gives the value "a=b". "-name=" gives an empty
    // value, which is not the same as none.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the program defines no such flag itself. It returns an error without
      // printing its text, so callers tell it from a real failure by help_requested().
      if (name == "help" || name == "h") {
        help_ = true;
        PrintUsage();
        return MakeError("flag: help requested");
      }
      return Fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    // A boolean flag never takes the next argument as its value: "-v false" sets v to true, and
    // "false" then ends the flags.
    if (flag.kind == Kind::kBool) {
      if (has_value) {
        if (auto r = Set(flag, value); !r)
          return Fail("invalid boolean value " + QuoteArg(value) + " for -" + name + ": " +
                      r.error().message);
      } else {
        *flag.b = true;
      }
    } else {
      if (!has_value) {
        if (i >= args.size()) return Fail("flag needs an argument: -" + name);
        // The next argument is taken whatever it looks like, so "-n -5" gives n the value -5.
        value = args[i++];
      }
      if (auto r = Set(flag, value); !r)
        return Fail("invalid value " + QuoteArg(value) + " for flag -" + name + ": " + r.error().message);
    }
    // A repeated flag is listed once here, while its last value wins.
    if (std::find(set_.begin(), set_.end(), name) == set_.end()) set_.push_back(name);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

bool FlagSet::IsSet(const std::string& name) const {
  return std::find(set_.begin(), set_.end(), name) != set_.end();
}

void FlagSet::PrintUsage() const {
  if (name_.empty()) {
    output_ << "Usage:\n";
  } else {
    output_ << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    switch (flag.kind) {
      case Kind::kString:
        line += " string";
        break;
      case Kind::kInt:
        line += " int";
        break;
      case Kind::kFloat:
        line += " float";
        break;
      case Kind::kBool:
        break;
    }
    // A one-letter flag without a type keeps its usage on the same line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      line += "\n    \t";
    }
    std::string usage = flag.usage;
    // The replacement is six characters long and begins with a line feed itself; stepping over all
    // six keeps the search from finding that one again without end.
    for (std::size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6)
      usage.replace(p, 1, "\n    \t");
    line += usage;
    if (!flag.default_text.empty()) line += " (default " + flag.default_text + ")";
    output_ << line << "\n";
  }
}

}  // namespace kesto::base
