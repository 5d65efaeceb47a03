/*
 * Decides from a feed's JSON text whether it offers a newer version and, if so, which package
 * belongs to this platform. ReadFeed drives the work: it parses the body, compares versions
 * through CompareVersions, and only for a newer one looks up the platform's entry, checks its
 * address and decodes its signature. The outcome is an error, an empty optional for nothing newer,
 * or a filled FeedUpdate. The signature is only parsed here, not checked against the package.
 */
#include "framework/plugins/update_feed.h"

#include <boost/json/parse.hpp>

#include <vector>

namespace velmora::framework::plugins {

namespace {

using velmora::MakeError;

// `pre` holds views into the text given to ParseSemver, so that text must outlive the Semver.
struct Semver {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

// Empty text does not count as digits, so Number refuses it as well.
bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits without a leading zero, small enough to hold.
std::optional<unsigned long long> Number(std::string_view text) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop below cannot overflow.
  // "0" passes, "07" does not.
  if (!IsDigits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 18) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned long long>(c - '0');
  return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the callers can refuse the empty one.
// Even empty text gives one part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool IsIdentifier(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Build metadata is cut off first because it may hold hyphens: in "1.2.3+a-b" the hyphen must not
// start a pre-release. The pre-release then begins at the first hyphen, so "1.0.0-x-y.2" yields
// "x-y" and "2".
std::optional<Semver> ParseSemver(std::string_view text) {
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : Split(text.substr(plus + 1), '.')) {
      if (!IsIdentifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Semver v;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = Split(text.substr(dash + 1), '.');
    for (auto part : v.pre) {
      // Every all-digit identifier has to pass Number here; CompareVersions relies on it when it
      // dereferences Number's result unchecked.
      if (!IsIdentifier(part) || (IsDigits(part) && !Number(part))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = Split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = Number(core[0]), minor = Number(core[1]), patch = Number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A missing key and a value that is not a string both come back as empty text, so callers test
// only for empty.
std::string Text(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

bool IsHttps(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

std::string_view UpdatePlatformKey() {
#if defined(_WIN32)
#define KESTO_UPDATE_SYSTEM "windows"
#elif defined(__APPLE__)
#define KESTO_UPDATE_SYSTEM "darwin"
#else
#define KESTO_UPDATE_SYSTEM "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define KESTO_UPDATE_CPU "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define KESTO_UPDATE_CPU "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define KESTO_UPDATE_CPU "i686"
#else
#define KESTO_UPDATE_CPU "unknown"
#endif
  // Adjacent literals join at compile time, for example into "linux-x86_64", so the returned view
  // stays valid for the whole run.
  return KESTO_UPDATE_SYSTEM "-" KESTO_UPDATE_CPU;
}

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto x = ParseSemver(a), y = ParseSemver(b);
  if (!x || !y) return std::nullopt;
  if (int c = Order(x->major, y->major)) return c;
  if (int c = Order(x->minor, y->minor)) return c;
  if (int c = Order(x->patch, y->patch)) return c;
  // A pre-release comes before its release; otherwise identifiers compare in turn, numbers below words.
  if (x->pre.empty() || y->pre.empty()) return Order(x->pre.empty(), y->pre.empty());
  // Both versions have a pre-release here. For "1.0.0-rc.2" against "1.0.0-rc.10", "rc" ties and 2
  // is below 10 as a number, giving -1; compared as text, "10" would come first.
  for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    const auto p = x->pre[i], q = y->pre[i];
    const bool pn = IsDigits(p), qn = IsDigits(q);
    int c = 0;
    if (pn && qn)
      c = Order(*Number(p), *Number(q));
    else if (pn != qn)
      c = pn ? -1 : 1;
    else
      c = Order(p, q);
    if (c) return c;
  }
  // All shared identifiers are equal, so the longer list ranks higher: "1.0.0-alpha" comes before
  // "1.0.0-alpha.1".
  return Order(x->pre.size(), y->pre.size());
}

velmora::Result<std::optional<FeedUpdate>> ReadFeed(std::string_view body, std::string_view current,
                                                    std::string_view platform) {
  boost::system::error_code ec;
  // With an error code passed in, malformed JSON is reported through `ec` instead of an exception.
  const boost::json::value feed = boost::json::parse(body, ec);
  if (ec) return MakeError("error decoding response body: " + ec.message());
  if (!feed.is_object()) return MakeError("error decoding response body: the feed is not a JSON object");
  const auto& object = feed.get_object();
  const std::string version = Text(object, "version");
  if (version.empty()) return MakeError("error decoding response body: the feed has no version");
  const auto newer = CompareVersions(version, current);
  if (!newer) return MakeError("error decoding response body: \"" + version + "\" is not a semantic version");
  // Returns before the platforms are looked at, so a feed that is not newer is no error even if it
  // lacks a package for this platform.
  if (*newer <= 0) return std::optional<FeedUpdate>();

  const std::string key(platform);
  const auto* platforms = object.if_contains("platforms");
  const auto* entry =
      platforms && platforms->is_object() ? platforms->get_object().if_contains(key) : nullptr;
  if (!entry || !entry->is_object()) return MakeError("the update feed has no package for " + key);
  FeedUpdate update;
  update.version = version;
  update.notes = Text(object, "notes");
  update.pub_date = Text(object, "pub_date");
  update.url = Text(entry->get_object(), "url");
  const std::string signature = Text(entry->get_object(), "signature");
  // Notes and date may stay empty, but an update without an address or signature is refused.
  if (update.url.empty() || signature.empty()) {
    return MakeError("the update feed's package for " + key + " lacks its url or signature");
  }
  if (!IsHttps(update.url)) {
    return MakeError("the update package address must use https: " + update.url);
  }
  // Two layers are undone in turn: base64 gives the text of the signature file, and the minisign
  // parser reads its fields from that.
  auto text = DecodeBase64(signature);
  if (!text) return MakeError("the update feed's signature cannot be decoded: " + text.error().message);
  auto parsed = ParseMinisignSignature(*text);
  if (!parsed) return MakeError("the update feed's signature cannot be decoded: " + parsed.error().message);
  update.signature = std::move(*parsed);
  update.raw_json = std::string(body);
  return std::optional<FeedUpdate>(std::move(update));
}

}  // namespace velmora::framework::plugins
