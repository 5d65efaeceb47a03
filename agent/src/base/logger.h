// The agent's structured logger: one line per record in key=value text form,
//   time=2026-11-18T21:57:50.120+03:30 level=INFO msg="scale connected" transport=tcp:127.0.0.1:7799
// with the levels Debug, Info, Warn and Error. Lines go to one output function, which may fan out.
// Thread: every member may be called from any thread; lines never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kesto::base {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One key and its value, already in text form. A missing error (no failure) is written as <nil>.
struct LogAttr {
  LogAttr(std::string_view k, std::string_view v) : key(k), value(v) {}
  LogAttr(std::string_view k, const char* v) : key(k), value(v) {}
  LogAttr(std::string_view k, const std::string& v) : key(k), value(v) {}
  LogAttr(std::string_view k, bool v) : key(k), value(v ? "true" : "false"), quotable(false) {}
  LogAttr(std::string_view k, int v) : LogAttr(k, static_cast<long long>(v)) {}
  LogAttr(std::string_view k, long v) : LogAttr(k, static_cast<long long>(v)) {}
  LogAttr(std::string_view k, long long v) : key(k), value(std::to_string(v)), quotable(false) {}
  LogAttr(std::string_view k, unsigned long v) : key(k), value(std::to_string(v)), quotable(false) {}
  LogAttr(std::string_view k, double v);
  LogAttr(std::string_view k, std::chrono::milliseconds v);
  LogAttr(std::string_view k, const Error& e) : key(k), value(e.message) {}
  LogAttr(std::string_view k, const std::optional<Error>& e);

  std::string key;
  std::string value;
  bool quotable = true;
};

// Writes one value as the line form needs it: as it stands, or quoted with backslash escapes when it is
// empty or holds white space, "=", a double quote, a non-printable character or broken UTF-8.
void AppendLogValue(std::string& out, std::string_view value);

class Logger {
 public:
  // Receives each finished line, line feed included.
  using Output = std::function<void(std::string_view line)>;

  Logger(LogLevel level, Output output);
  // A logger that writes nothing.
  static Logger Discard();

  void Debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const;

  bool Enabled(LogLevel level) const { return output_ && level >= level_; }

  // The line for one record at the given time (local time of this machine).
  static std::string FormatLine(std::chrono::system_clock::time_point at, LogLevel level,
                                std::string_view msg, std::initializer_list<LogAttr> attrs);

 private:
  LogLevel level_;
  Output output_;
  mutable std::mutex mu_;
};

}  // namespace kesto::base
