/*
 * Builds one text line per record and hands it to the output function. The level methods forward
 * to Log, which drops records below the level, has FormatLine build the line and passes it on
 * under the mutex. Keys, messages and quotable values go through AppendLogValue, which scans a
 * text once to decide on quoting and, if needed, a second time to escape it. Both scans use
 * DecodeUtf8, so they agree on what counts as broken.
 */
#include "base/logger.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdint>

namespace kesto::base {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length and the code point, or 0 when broken.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2, *cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, *cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, *cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is broken; this test also keeps the loop below
  // inside `s`.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode: C0 80 decodes to 0, below the
  // two-byte minimum of 0x80. `*cp` may hold a partial value by now, so callers must test for 0
  // before using it.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

// Control and format characters, which a reader of the log cannot see.
bool IsHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = DecodeUtf8(s, i, &cp);
    // "=" forces quotes because it would otherwise read as the end of a key. An unquoted backslash
    // could be taken for an escape.
    if (n == 0 || cp == '"' || cp == '=' || cp == '\\' || IsSpaceRune(cp) || IsHidden(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace

void AppendLogValue(std::string& out, std::string_view s) {
  if (!NeedsQuoting(s)) {
    out.append(s);
    return;
  }
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = DecodeUtf8(s, i, &cp);
    // Just one byte is escaped before decoding resumes, so the bytes FF 41 come out as \xffA and
    // the readable rest survives.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (const std::string_view escape = BackslashEscape(cp); !escape.empty()) {
      out += escape;
    } else if (cp < 0x80 && IsHidden(cp)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (IsHidden(cp) || (cp != ' ' && IsSpaceRune(cp) && cp >= 0x80)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Number and duration texts hold nothing that needs quoting, so they skip that scan.
LogAttr::LogAttr(std::string_view k, double v) : key(k), value(fmt::format("{}", v)), quotable(false) {}

LogAttr::LogAttr(std::string_view k, std::chrono::milliseconds v)
    : key(k), value(fmt::format("{}ms", v.count())), quotable(false) {}

LogAttr::LogAttr(std::string_view k, const std::optional<base::Error>& e)
    : key(k), value(e ? e->message : "<nil>"), quotable(e.has_value()) {}

Logger::Logger(LogLevel level, Output output) : level_(level), output_(std::move(output)) {}

// The null output makes Enabled false at every level, so Log returns before it could call the
// empty function. Logger holds a mutex and cannot be copied or moved; returning it unnamed builds
// it in the caller's place.
Logger Logger::Discard() { return Logger(LogLevel::kError, nullptr); }

void Logger::Debug(std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  Log(LogLevel::kDebug, msg, attrs);
}
void Logger::Info(std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  Log(LogLevel::kInfo, msg, attrs);
}
void Logger::Warn(std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  Log(LogLevel::kWarn, msg, attrs);
}
void Logger::Error(std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  Log(LogLevel::kError, msg, attrs);
}

void Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  if (!Enabled(level)) return;
  std::string line = FormatLine(std::chrono::system_clock::now(), level, msg, attrs);
  // The line is built before locking, so threads wait for each other only during output. Lines may
  // therefore appear slightly out of time order. The output function must not log through this
  // same logger: the mutex is not recursive.
  std::lock_guard lock(mu_);
  output_(line);
}

std::string Logger::FormatLine(std::chrono::system_clock::time_point at, LogLevel level, std::string_view msg,
                               std::initializer_list<LogAttr> attrs) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // Rounds down rather than toward zero, so that times before 1970 keep positive milliseconds: -1
  // ms gives second -1 and millisecond 999.
  auto secs = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  auto millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  std::string zone = "Z";
  if (tm.tm_gmtoff != 0) {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that hours and minutes divide as positive numbers: 12600
    // seconds is written +03:30, -12600 is -03:30.
    if (off < 0) off = -off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  std::string line = fmt::format("time={:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{} level=", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, zone);
  switch (level) {
    case LogLevel::kDebug:
      line += "DEBUG";
      break;
    case LogLevel::kInfo:
      line += "INFO";
      break;
    case LogLevel::kWarn:
      line += "WARN";
      break;
    case LogLevel::kError:
      line += "ERROR";
      break;
  }
  line += " msg=";
  AppendLogValue(line, msg);
  for (const auto& attr : attrs) {
    line.push_back(' ');
    AppendLogValue(line, attr.key);
    line.push_back('=');
    if (attr.quotable) {
      AppendLogValue(line, attr.value);
    } else {
      line += attr.value;
    }
  }
  line.push_back('\n');
  return line;
}

}  // namespace kesto::base
