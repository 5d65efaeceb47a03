/*
 * Renders a value tree as JSON text, compact or indented. One recursive writer appends everything
 * to a single string, which is moved out at the end, so a writer serves one document. A NaN or
 * infinity is written as null and the first one is remembered; the checked entry point turns it
 * into an error, while the plain one returns the text with the null in it.
 */
#include "base/json_write.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <cmath>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"

namespace kesto::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether a byte is written as it is: printable ASCII but for the quote, the backslash, <, > and &.
bool Plain(unsigned char b) {
  // DEL (0x7f) passes as plain, since JSON demands escapes only below 0x20 and for the quote and
  // backslash.
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  // Each pass takes off a plain run, one ASCII byte or one decoded sequence, so the loop ends as
  // long as DecodeRune reports a width above zero.
  while (!s.empty()) {
    // Runs of plain bytes go in at once.
    std::size_t run = 0;
    while (run < s.size() && Plain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > 0) {
      out.append(s.data(), run);
      s.remove_prefix(run);
      continue;
    }
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      s.remove_prefix(1);
      if (const std::string_view escape = BackslashEscape(b); !escape.empty()) {
        out += escape;
        continue;
      }
      switch (b) {
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    // The width tells a bad byte from a genuine U+FFFD, which takes three bytes and is copied as
    // it is.
    if (d.rune == kRuneError && d.width == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028) {
      // U+2028 and U+2029 may stand raw in JSON, but older JavaScript takes them as line ends
      // inside a string literal.
      out += "\\u2028";
    } else if (d.rune == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  out.push_back('"');
}

class Writer {
 public:
  explicit Writer(int indent) : indent_(indent > 0 ? indent : 0) {}

  void Write(const boost::json::value& v, int depth) {
    switch (v.kind()) {
      case boost::json::kind::null:
        out_ += "null";
        break;
      case boost::json::kind::bool_:
        out_ += v.get_bool() ? "true" : "false";
        break;
      case boost::json::kind::int64:
        out_ += std::to_string(v.get_int64());
        break;
      case boost::json::kind::uint64:
        out_ += std::to_string(v.get_uint64());
        break;
      case boost::json::kind::double_:
        WriteDouble(v.get_double());
        break;
      case boost::json::kind::string:
        AppendString(out_, v.get_string());
        break;
      case boost::json::kind::array:
        WriteArray(v.get_array(), depth);
        break;
      case boost::json::kind::object:
        WriteObject(v.get_object(), depth);
        break;
    }
  }

  std::string Take() { return std::move(out_); }
  const std::optional<double>& unsupported() const { return unsupported_; }

 private:
  void WriteDouble(double d) {
    if (!std::isfinite(d)) {
      // Only the first is kept for the error message; the null keeps the rest of the text well
      // formed.
      if (!unsupported_) unsupported_ = d;
      out_ += "null";
      return;
    }
    out_ += JsonNumber(d);
  }

  void NewLine(int depth) {
    // Compact output has no line breaks, so callers need not check the mode; with indent 2, depth
    // 3 gives six spaces.
    if (indent_ == 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(indent_ * depth), ' ');
  }

  void WriteArray(const boost::json::array& a, int depth) {
    if (a.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const auto& item : a) {
      if (!first) out_.push_back(',');
      first = false;
      NewLine(depth + 1);
      Write(item, depth + 1);
    }
    // Back at the array's own depth, so the closing bracket lines up with the line that opened it.
    NewLine(depth);
    out_.push_back(']');
  }

  void WriteObject(const boost::json::object& o, int depth) {
    if (o.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& kv : o) {
      if (!first) out_.push_back(',');
      first = false;
      NewLine(depth + 1);
      AppendString(out_, kv.key());
      out_ += indent_ > 0 ? ": " : ":";
      Write(kv.value(), depth + 1);
    }
    NewLine(depth);
    out_.push_back('}');
  }

  int indent_;
  std::string out_;
  std::optional<double> unsupported_;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) { AppendString(out, s); }

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  const ShortestDecimal d = Shortest(v);
  const double abs = std::fabs(v);
  // Zero is kept out of the small-number test and prints plainly; 0.000001 and 1e20 are plain too,
  // while 1e21 takes an exponent.
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) return ExponentNotation(d, 1);
  return PlainNotation(d);
}

std::string WriteJson(const boost::json::value& v, int indent) {
  Writer w(indent);
  w.Write(v, 0);
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

Result<std::string> WriteJsonChecked(const boost::json::value& v, int indent) {
  Writer w(indent);
  w.Write(v, 0);
  if (w.unsupported()) return MakeError("json: unsupported value: " + FormatValue(*w.unsupported()));
  std::string out = w.Take();
  out.push_back('\n');
  return Result<std::string>(boost::system::in_place_value, std::move(out));
}

// Boost's object keeps insertion order and the map iterates by key, so the members come out sorted
// by key.
boost::json::object SortedObject(const std::map<std::string, std::string>& m) {
  boost::json::object o;
  o.reserve(m.size());
  for (const auto& [k, v] : m) o.emplace(k, v);
  return o;
}

}  // namespace kesto::base
