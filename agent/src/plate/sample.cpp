/*
 * Records a request as one text file and hides the camera token in it. Sampler claims a number
 * from the quota and builds a Sample, whose constructor writes the request's head as text at once;
 * the body is then added piece by piece up to a cap. Save asks Text for the finished file, with a
 * last redaction over the whole of it, and writes it all or removes it. RedactToken looks for the
 * token in the spellings a URL, JSON or XML may give it, and RedactUri adds masking by position.
 */
#include "plate/sample.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "plate/form.h"

namespace kesto::plate {

namespace {

constexpr std::string_view kRedacted = "[token]";

bool IsSensitive(std::string_view canonical) {
  return canonical == "Authorization" || canonical == "Proxy-Authorization" || canonical == "Cookie" ||
         canonical == "X-Ridedur-Token";
}

std::tm UtcParts(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; step back for times just before a whole second.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

int Millis(std::chrono::system_clock::time_point t) {
  // The remainder is negative before 1970: -1 ms becomes 999, matching the second that UtcParts
  // steps back to.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

// The token as a JSON text writes it: quote and backslash escaped, control characters as \n or
// \u00xx; `html_safe` also writes <, > and & as \u003c, \u003e and \u0026, `slash` / as \/.
std::string JsonEscaped(std::string_view token, bool html_safe, bool slash) {
  // The two strings run in parallel: a newline is at index 2 of kShort and takes the 'n' at index
  // 2 of kLetter.
  static constexpr std::string_view kShort = "\"\\\n\r\t\b\f";
  static constexpr std::string_view kLetter = "\"\\nrtbf";
  std::string out;
  for (char ch : token) {
    const auto u = static_cast<unsigned char>(ch);
    if (auto k = kShort.find(ch); k != std::string_view::npos) {
      out += '\\';
      out += kLetter[k];
    } else if (ch == '/' && slash) {
      out += "\\/";
    } else if (u < 0x20 || (html_safe && (ch == '<' || ch == '>' || ch == '&'))) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += ch;
    }
  }
  return out;
}

enum class XmlQuotes { kRaw, kNamed, kNumeric };

// The token as XML character data or an attribute value writes it: &, < and > as entities, quotes
// raw (text), named (&quot; &apos;) or numeric (&#34; &#39;).
std::string XmlEscaped(std::string_view token, XmlQuotes quotes) {
  std::string out;
  for (char ch : token) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == XmlQuotes::kRaw ? "\"" : quotes == XmlQuotes::kNamed ? "&quot;" : "&#34;";
        break;
      case '\'':
        out += quotes == XmlQuotes::kRaw ? "'" : quotes == XmlQuotes::kNamed ? "&apos;" : "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Replaces every occurrence of any of `forms` in one pass from the left, the longest form first at
// each position; replaced text is not scanned again.
std::string ReplaceForms(std::string_view text, std::vector<std::string> forms, std::string_view to) {
  // A short spelling can begin a longer one: for token "k&" the text "k&amp;" would turn into
  // "[token]amp;" if "k&" were tried first. Sorting also puts equal spellings side by side, which
  // unique needs.
  std::sort(forms.begin(), forms.end(),
            [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  bool starts[256] = {};
  for (const auto& f : forms)
    if (!f.empty()) starts[static_cast<unsigned char>(f[0])] = true;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string* hit = nullptr;
    if (starts[static_cast<unsigned char>(text[i])]) {
      for (const auto& f : forms) {
        // An empty form would match without advancing, so it is passed over; near the end compare
        // sees a shorter piece and finds it unequal.
        if (!f.empty() && text.compare(i, f.size(), f) == 0) {
          hit = &f;
          break;
        }
      }
    }
    if (hit) {
      out += to;
      i += hit->size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

base::Error SystemError(std::string_view what, const std::filesystem::path& path, int err) {
  return base::MakeError(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

// Creates `dir` and its missing parents with mode 0755.
base::Result<void> MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& piece : dir) {
    built /= piece;
    // The root and the empty piece of a trailing slash need no mkdir. An entry that already exists
    // is accepted for now, since parents usually do.
    if (piece.empty() || piece == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return SystemError("mkdir", built, errno);
  }
  // EEXIST is also the answer for a plain file, so the final path is checked to be a directory.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return SystemError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return SystemError("mkdir", dir, ENOTDIR);
  return {};
}

}  // namespace

void WriteHeaders(std::string* out, const HeaderList& headers) {
  // Pointers into the caller's list spare a copy. Filter and order go by the canonical name, the
  // printed line by the name as held.
  std::vector<const std::pair<std::string, std::string>*> lines;
  for (const auto& h : headers)
    if (!IsSensitive(CanonicalHeaderKey(h.first))) lines.push_back(&h);
  std::stable_sort(lines.begin(), lines.end(), [](const auto* a, const auto* b) {
    return CanonicalHeaderKey(a->first) < CanonicalHeaderKey(b->first);
  });
  for (const auto* h : lines) *out += fmt::format("{}: {}\n", h->first, h->second);
}

std::string RedactToken(std::string text, std::string_view token) {
  if (token.empty()) return text;
  // As sent, in a URL, and as a JSON or XML payload writes it.
  std::vector<std::string> forms{std::string(token),
                                 PathEscape(token),
                                 QueryEscape(token),
                                 JsonEscaped(token, false, false),
                                 JsonEscaped(token, true, false),
                                 JsonEscaped(token, false, true),
                                 JsonEscaped(token, true, true),
                                 XmlEscaped(token, XmlQuotes::kRaw),
                                 XmlEscaped(token, XmlQuotes::kNamed),
                                 XmlEscaped(token, XmlQuotes::kNumeric)};
  return ReplaceForms(text, std::move(forms), kRedacted);
}

std::string RedactUri(std::string_view decoded_path, std::string_view raw_query, std::string_view token) {
  std::string uri;
  // Masks by position, so a wrong token is hidden as well as the configured one: "/t/abc/plate"
  // becomes "/t/[token]/plate". The final RedactToken catches the configured token elsewhere.
  std::size_t slash = decoded_path.starts_with("/t/") ? decoded_path.find('/', 3) : std::string_view::npos;
  if (slash != std::string_view::npos && slash > 3) {
    uri = "/t/[token]";
    uri += decoded_path.substr(slash);
  } else if (decoded_path.size() >= 7 && decoded_path.starts_with("/plate/")) {
    uri = "/plate/[token]";
  } else {
    uri = std::string(decoded_path);
  }
  if (!raw_query.empty()) {
    uri += '?';
    bool first = true;
    while (true) {
      std::size_t amp = raw_query.find('&');
      std::string_view piece = raw_query.substr(0, amp);
      if (!first) uri += '&';
      first = false;
      // The name is unescaped before the comparison, so "%74oken=x" is masked too. Other pieces
      // are copied as sent, including empty ones, which keeps a trailing '&'.
      auto name = QueryUnescape(piece.substr(0, piece.find('=')));
      if (name && *name == "token") {
        uri += "token=[token]";
      } else {
        uri += piece;
      }
      if (amp == std::string_view::npos) break;
      raw_query.remove_prefix(amp + 1);
    }
  }
  return RedactToken(std::move(uri), token);
}

Sample::Sample(std::uint64_t number, base::Timestamp at, std::string token, const SampleRequest& request)
    : number_(number), at_(at), token_(std::move(token)) {
  head_ = fmt::format("{} {} {}\n", request.method, RedactUri(request.path, request.query, token_),
                      request.protocol);
  head_ += fmt::format("Host: {}\n", request.host);
  head_ += fmt::format("X-Remote-Addr: {}\n", request.remote);
  if (request.headers) WriteHeaders(&head_, *request.headers);
}

void Sample::Add(std::string_view text) {
  // The notes about cut text are not counted against the cap and can push body_ past it; min keeps
  // the unsigned subtraction from wrapping.
  const std::size_t room = kSampleBodyCap - std::min(kSampleBodyCap, body_.size());
  if (!full_ && text.size() <= room) {
    body_.append(text);
    return;
  }
  // With 10 bytes of room, a text of 25 keeps 10 and notes 15. Once full, a call stores only a
  // note with its whole size, even if it is short.
  const std::size_t fits = full_ ? 0 : room;
  body_.append(text.substr(0, fits));
  body_ += fmt::format("\n[truncated {} bytes]\n", text.size() - fits);
  full_ = true;
}

void Sample::PartHeader(const HeaderList& headers) {
  // Uses the boundary given by SetBoundary, which therefore has to come before the first part.
  // Going through Add makes part headers count towards the cap.
  std::string text = "--" + bound_ + "\n";
  WriteHeaders(&text, headers);
  text += "\n";
  Add(text);
}

void Sample::Part(const HeaderList& headers, std::string_view content) {
  PartHeader(headers);
  Add(content);
  Add("\n");
}

void Sample::Image(const HeaderList& headers, std::uint64_t size) {
  PartHeader(headers);
  Add(fmt::format("[image {} bytes]\n", size));
}

std::string Sample::Text(int status) const {
  const std::tm tm = UtcParts(at_.wall);
  std::string text =
      fmt::format("# baskool-agent plate sample {}, {:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z\n", number_,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  text += fmt::format("# status: {}\n", status);
  text += head_;
  text += '\n';
  text += body_;
  // The closing boundary is written for multipart bodies alone and bypasses Add, so a truncated
  // body still ends with it.
  if (!bound_.empty()) text += "--" + bound_ + "--\n";
  return RedactToken(std::move(text), token_);
}

std::string Sample::FileName() const {
  const std::tm tm = UtcParts(at_.wall);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z-{}.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, Millis(at_.wall), number_);
}

base::Result<std::filesystem::path> Sample::Save(const std::filesystem::path& dir, int status) const {
  const std::string text = Text(status);
  if (auto made = MakeDirs(dir); !made) return made.error();
  const std::filesystem::path path = dir / FileName();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("open", path, errno);
  // A file that existed before keeps its mode through open; make it the owner's alone.
  int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
  std::size_t off = 0;
  while (err == 0 && off < text.size()) {
    // write may take only part of the text or be interrupted by a signal; off tracks what is
    // stored and the rest is tried again.
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so that counts too unless an earlier
  // error is already held.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A full disk leaves an empty or cut file; a sample is whole or not there.
    ::unlink(path.c_str());
    return SystemError("write", path, err);
  }
  return path;
}

std::unique_ptr<Sample> Sampler::Start(const SampleRequest& request, const std::string& token) {
  if (dir_.empty() || max_ <= 0) return nullptr;
  // This test keeps the counter from growing with later requests; the claim itself is fetch_add.
  // With a quota of 3 and two threads that both read 2, one gets 3 and the other 4, which the next
  // test turns away.
  if (n_.load() >= max_) return nullptr;
  const std::int64_t number = n_.fetch_add(1) + 1;
  if (number > max_) return nullptr;
  base::Timestamp now = clock_->Now();
  return std::make_unique<Sample>(static_cast<std::uint64_t>(number), now, token, request);
}

}  // namespace kesto::plate
