/*
 * Turns the JSON settings document into a checked Config and back into a file. Load decodes the
 * text over a default Config, resolves the scale profile, sets baseDir and ends with Validate, so
 * its caller gets a document that passed the checks or one error. Save goes the other way through
 * ConfigToJson and writes what it is given without calling Validate. The decoders and ConfigToJson
 * share key names, and Save and RemoveSaveLeftovers share temporary names, so each pair must
 * change together.
 */
#include "config/config.h"

#include <boost/json/array.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string_view>

#include "base/format.h"
#include "base/http_client.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "config/address.h"
#include "config/texts.h"

namespace kesto::config {
namespace {

namespace json = boost::json;
using base::JsonFields;
using base::Result;
using base::Strictness;

// Fills the placeholders of a message (%s, %q, %w, %d, %v, %c) in order with ready-made texts; the
// caller quotes what a %q takes.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> args) {
  // Arguments are matched by position, not by letter: "%s: %w" with "a.json" and "bad" gives
  // "a.json: bad". Inserted text is not scanned again, so a percent sign in a path stays as it is.
  // A placeholder with no argument left is copied unchanged, and surplus arguments are ignored.
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && std::strchr("sqwdvc", text[i + 1]) != nullptr &&
        next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string SystemMessage(int err) { return std::strerror(err); }

// "profile" is registered twice: once to decode into sc->profile, once to keep the raw value,
// which Load needs to resolve the profile over the generic one.
Result<void> DecodeScale(const json::value& v, Strictness s, Scale* sc,
                         std::optional<json::value>* raw_profile) {
  return JsonFields()
      .Bool("enabled", &sc->enabled)
      .Text("name", &sc->name)
      .Text("transport", &sc->transport)
      .Text("port", &sc->port)
      .Int("baud", &sc->baud)
      .Int("dataBits", &sc->dataBits)
      .Text("parity", &sc->parity)
      .Int("stopBits", &sc->stopBits)
      .Text("tcpAddr", &sc->tcpAddr)
      .Text("mode", &sc->mode)
      .Text("demandCommandHex", &sc->demandCommandHex)
      .Int("demandIntervalMs", &sc->demandIntervalMs)
      .Object("profile", [sc](const json::value& pv,
                              Strictness ps) { return scale::DecodeProfile(pv, &sc->profile, ps); })
      .Raw("profile", raw_profile)
      .Int("staleAfterMs", &sc->staleAfterMs)
      .Decode(v, s);
}

Result<void> DecodePlate(const json::value& v, Strictness s, Plate* p) {
  return JsonFields()
      .Text("mode", &p->mode)
      .Text("listen", &p->listen)
      .Text("token", &p->token)
      .Int("dedupSeconds", &p->dedupSeconds)
      .Text("pollUrl", &p->pollUrl)
      .Int("pollIntervalMs", &p->pollIntervalMs)
      .Text("plateField", &p->plateField)
      .Text("confidenceField", &p->confidenceField)
      .Text("cameraField", &p->cameraField)
      .Text("vendor", &p->vendor)
      .TextList("allowedIps", &p->allowedIps)
      .Int("captureSamples", &p->captureSamples)
      .TextMap("letterMap", &p->letterMap)
      .Decode(v, s);
}

Result<void> DecodeConfig(const json::value& v, Config* c, std::optional<json::value>* raw_profile) {
  return JsonFields()
      .Text("deviceName", &c->deviceName)
      .Text("listen", &c->listen)
      .Text("dataDir", &c->dataDir)
      .Object("scale", [c, raw_profile](const json::value& sv,
                                        Strictness s) { return DecodeScale(sv, s, &c->scale, raw_profile); })
      .Object("plate", [c](const json::value& pv, Strictness s) { return DecodePlate(pv, s, &c->plate); })
      .Decode(v, Strictness::kStrict);
}

bool IsHexDigit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// An even number of hexadecimal digits once every space is removed.
bool IsHexCommand(std::string_view text) {
  // Blank text has zero digits and passes, so Validate tests for emptiness first. "02 50 03" has
  // six digits and passes, "02 5" has three and fails; a tab fails because only the space is
  // skipped.
  std::size_t digits = 0;
  for (char ch : text) {
    if (ch == ' ') continue;
    if (!IsHexDigit(ch)) return false;
    ++digits;
  }
  return digits % 2 == 0;
}

// An http or https URL the poller can fetch: a host, and a port that is a number when one is given.
bool IsHttpUrl(std::string_view text) { return base::http::ParseClientUrl(text).has_value(); }

bool HasDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// A Windows network path: two backslashes, then the server's name.
bool IsUncPath(std::string_view p) { return p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\'; }

bool IsSeparator(char ch, bool windows) { return ch == '/' || (windows && ch == '\\'); }

// A path with "." and ".." elements and repeated separators resolved lexically; `windows` treats
// both slashes as separators, keeps a drive letter or UNC share in front and writes backslashes.
std::string CleanPath(std::string_view p, bool windows) {
  // The volume is set aside first so that ".." cannot climb above it: "C:\agent\..\..\data"
  // becomes "C:\data".
  std::string volume;
  if (windows) {
    if (HasDriveLetter(p)) {
      volume = std::string(p.substr(0, 2));
      p.remove_prefix(2);
    } else if (IsUncPath(p)) {
      // \\server\share is the volume of a UNC path: up to the separator after the share's name.
      std::size_t end = p.find_first_of("\\/", 2);
      // The first search ends at the server's name, the second at the share's. For
      // "\\srv\share\a\..\b" the volume is "\\srv\share" and the rest cleans to "\b"; with no
      // separator after the share, the whole text is the volume.
      if (end != std::string_view::npos) end = p.find_first_of("\\/", end + 1);
      if (end == std::string_view::npos) end = p.size();
      volume = std::string(p.substr(0, end));
      for (char& ch : volume)
        if (ch == '/') ch = '\\';
      p.remove_prefix(end);
    }
  }
  const bool rooted = !p.empty() && IsSeparator(p[0], windows);
  std::vector<std::string_view> parts;
  while (!p.empty()) {
    std::size_t end = 0;
    while (end < p.size() && !IsSeparator(p[end], windows)) ++end;
    const std::string_view part = p.substr(0, end);
    p.remove_prefix(end < p.size() ? end + 1 : end);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // An earlier name is cancelled, but an earlier ".." is not, so "../../a" keeps both. At the
      // root there is nothing above, so "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  const char sep = windows ? '\\' : '/';
  std::string out = volume;
  if (rooted) out.push_back(sep);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out.append(parts[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

// Writes all of `data` to `fd`, resuming after partial writes and interruptions.
bool WriteAll(int fd, std::string_view data) {
  // On false, errno still holds the write error, which Save reports.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::chrono::seconds Plate::DedupWindow() const {
  // The cap is 3,153,600,000 seconds, too large for a 32-bit int, hence the 64-bit first factor.
  // It fits the roughly 292 years that 64-bit nanoseconds can hold. Only the upper side is
  // limited; zero and negative values pass through.
  constexpr std::int64_t kMaxDedupSeconds = std::int64_t{100} * 365 * 24 * 3600;
  return std::chrono::seconds(std::min(dedupSeconds, kMaxDedupSeconds));
}

std::vector<base::Error> Plate::validatePush() const {
  std::vector<base::Error> errs;
  if (!vendor.empty() && vendor != "auto" && vendor != "hikvision" && vendor != "dahua" &&
      vendor != "milesight" && vendor != "generic") {
    errs.push_back(base::MakeError(Fill(texts::kBadVendor, {base::Quote(vendor)})));
  }
  if (allowedIps) {
    for (const auto& entry : *allowedIps) {
      auto p = ParseAllowedIP(entry);
      if (p) continue;
      // The reader's error is told apart by its exact message, so the text of kMappedPrefix acts
      // as an identifier. Each refused entry gets its own error, quoted as written.
      const auto& text =
          p.error().message == texts::kMappedPrefix ? texts::kMappedPrefixRefused : texts::kBadAllowedIp;
      errs.push_back(base::MakeError(Fill(text, {base::Quote(entry)})));
    }
  }
  if (captureSamples < 0 || captureSamples > 50)
    errs.push_back(base::MakeError(std::string(texts::kCaptureSamplesRange)));
  if (letterMap && letterMap->count("") > 0)
    errs.push_back(base::MakeError(std::string(texts::kLetterMapEmptyKey)));
  return errs;
}

base::Result<void> Config::Validate() const {
  std::vector<std::string> failures;
  if (!isLoopback(listen)) failures.emplace_back(texts::kListenNotLoopback);
  if (scale.enabled) {
    if (scale.transport == "tcp") {
      if (base::TrimSpace(scale.tcpAddr).empty()) failures.emplace_back(texts::kTcpAddrRequired);
    } else if (scale.transport == "serial") {
      if (base::TrimSpace(scale.port).empty()) failures.emplace_back(texts::kSerialPortRequired);
    } else {
      failures.push_back(Fill(texts::kBadTransport, {base::Quote(scale.transport)}));
    }
    if (auto r = scale::Validate(scale.profile); !r) failures.push_back(r.error().message);
    if (scale.mode == "demand") {
      // The interval and the command are checked only in demand mode, so bad values go unreported
      // in continuous mode. 99 fails and 100 passes.
      if (scale.demandIntervalMs < 100) failures.emplace_back(texts::kDemandIntervalTooSmall);
      if (base::TrimSpace(scale.demandCommandHex).empty()) {
        failures.emplace_back(texts::kDemandHexRequired);
      } else if (!IsHexCommand(scale.demandCommandHex)) {
        failures.emplace_back(texts::kDemandHexInvalid);
      }
    } else if (scale.mode != "continuous") {
      failures.push_back(Fill(texts::kBadScaleMode, {base::Quote(scale.mode)}));
    }
  }
  if (plate.mode == "poll") {
    if (!IsHttpUrl(plate.pollUrl)) failures.emplace_back(texts::kPollUrlInvalid);
    if (base::TrimSpace(plate.plateField).empty()) failures.emplace_back(texts::kPlateFieldRequired);
    if (plate.pollIntervalMs < 200) failures.emplace_back(texts::kPollIntervalTooSmall);
  } else if (plate.mode == "push") {
    // An absent list and an empty one count the same here: neither names a source. A token alone
    // or a list alone is enough, but a token that is given must have 16 bytes even when a list is
    // present.
    const bool no_ips = !plate.allowedIps || plate.allowedIps->empty();
    if (plate.token.empty() && no_ips) {
      failures.emplace_back(texts::kPushNeedsTokenOrIps);
    } else if (!plate.token.empty() && plate.token.size() < 16) {
      failures.emplace_back(texts::kPushTokenTooShort);
    }
  } else if (plate.mode != "off") {
    failures.push_back(Fill(texts::kBadPlateMode, {base::Quote(plate.mode)}));
  }
  for (auto& e : plate.validatePush()) failures.push_back(std::move(e.message));
  if (failures.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += failures[i];
  }
  return base::MakeError(std::move(joined));
}

std::filesystem::path Config::ResolvedDataDir() const {
  const std::string_view d = dataDir;
  // The Windows forms count as absolute on any platform, so a folder such as "C:\data" is not
  // joined to baseDir on another system.
  const bool absolute = (!d.empty() && d[0] == '/') ||
                        (HasDriveLetter(d) && d.size() > 2 && IsSeparator(d[2], true)) ||
                        (d.size() >= 2 && d[0] == '\\' && d[1] == '\\');
  if (absolute || baseDir.empty()) return dataDir;
  // A document written on Windows names its folder with a drive letter or a UNC share.
  const bool windows = HasDriveLetter(baseDir) || IsUncPath(baseDir);
  // With baseDir "/etc/agent", "../data" becomes "/etc/data"; with "C:\agent", "data" becomes
  // "C:\agent\data".
  return CleanPath(baseDir + (windows ? "\\" : "/") + dataDir, windows);
}

Config Default() { return Config{}; }

base::Result<Config> Load(const std::filesystem::path& path) {
  const std::string shown = path.string();
  Config c = Default();

  std::string text;
  {
    const int fd = ::open(shown.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::MakeError(Fill(texts::kReadFailed, {shown, SystemMessage(errno)}));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close may change errno, so the read error is kept first.
        const int err = errno;
        ::close(fd);
        return base::MakeError(Fill(texts::kReadFailed, {shown, SystemMessage(err)}));
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  auto doc = base::ParseJson(text);
  if (!doc) return base::MakeError(Fill(texts::kInvalidFile, {shown, doc.error().message}));
  std::optional<json::value> raw_profile;
  if (auto r = DecodeConfig(*doc, &c, &raw_profile); !r) {
    if (base::IsUnknownField(r.error()))
      return base::MakeError(Fill(texts::kUnknownKey, {shown, base::UnknownFieldKey(r.error())}));
    return base::MakeError(Fill(texts::kInvalidFile, {shown, r.error().message}));
  }

  // A missing or null profile skips this step, and scale.profile keeps what decoding left there.
  // Otherwise the raw value replaces it, resolved with the generic profile as the base.
  if (raw_profile && !raw_profile->is_null()) {
    auto p = scale::ResolveProfile(*raw_profile, scale::GenericKGProfile());
    if (!p) return base::MakeError(Fill(texts::kInvalidProfile, {shown, p.error().message}));
    c.scale.profile = std::move(*p);
  }

  const std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent; "." is stored because an empty baseDir means a document that
  // was not loaded, and ResolvedDataDir would then return dataDir unjoined.
  c.baseDir = parent.empty() ? "." : parent.string();

  if (auto r = c.Validate(); !r) return r.error();
  return c;
}

// Each key must also be known to DecodeConfig, DecodeScale or DecodePlate, otherwise the next
// strict Load refuses the file for an unknown key. The object keeps insertion order, so the order
// of these statements is the order in the file.
boost::json::object ConfigToJson(const Config& c) {
  json::object sc;
  sc["enabled"] = c.scale.enabled;
  sc["name"] = c.scale.name;
  sc["transport"] = c.scale.transport;
  sc["port"] = c.scale.port;
  sc["baud"] = c.scale.baud;
  sc["dataBits"] = c.scale.dataBits;
  sc["parity"] = c.scale.parity;
  sc["stopBits"] = c.scale.stopBits;
  sc["tcpAddr"] = c.scale.tcpAddr;
  sc["mode"] = c.scale.mode;
  sc["demandCommandHex"] = c.scale.demandCommandHex;
  sc["demandIntervalMs"] = c.scale.demandIntervalMs;
  sc["profile"] = scale::ProfileToJson(c.scale.profile);
  sc["staleAfterMs"] = c.scale.staleAfterMs;

  json::object pl;
  pl["mode"] = c.plate.mode;
  pl["listen"] = c.plate.listen;
  pl["token"] = c.plate.token;
  pl["dedupSeconds"] = c.plate.dedupSeconds;
  pl["pollUrl"] = c.plate.pollUrl;
  pl["pollIntervalMs"] = c.plate.pollIntervalMs;
  pl["plateField"] = c.plate.plateField;
  pl["confidenceField"] = c.plate.confidenceField;
  pl["cameraField"] = c.plate.cameraField;
  pl["vendor"] = c.plate.vendor;
  if (c.plate.allowedIps) {
    json::array ips;
    for (const auto& ip : *c.plate.allowedIps) ips.emplace_back(ip);
    pl["allowedIps"] = std::move(ips);
  } else {
    pl["allowedIps"] = nullptr;
  }
  pl["captureSamples"] = c.plate.captureSamples;
  if (c.plate.letterMap) {
    pl["letterMap"] = base::SortedObject(*c.plate.letterMap);
  } else {
    pl["letterMap"] = nullptr;
  }

  json::object o;
  o["deviceName"] = c.deviceName;
  o["listen"] = c.listen;
  o["dataDir"] = c.dataDir;
  o["scale"] = std::move(sc);
  o["plate"] = std::move(pl);
  return o;
}

namespace {

constexpr std::string_view kTempPrefix = ".config-";
constexpr std::string_view kTempSuffix = ".tmp";

// A bare file name has an empty parent path, which cannot be opened as a folder. Save and
// RemoveSaveLeftovers both use this so that they look in the same place.
std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// ".config-", digits, ".tmp": the names Save gives its temporary files.
bool IsSaveTemporary(std::string_view name) {
  // The prefix ends in "-" and the suffix has none, so they cannot overlap and both removals stay
  // within the name. ".config-4821.tmp" leaves "4821" and matches; ".config-.tmp" leaves nothing
  // and does not.
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

// The temporary file of a Save still running looks the same as a leftover, so call this when no
// Save is working in the folder. A folder that cannot be opened gives an empty list, not an error.
std::vector<std::filesystem::path> RemoveSaveLeftovers(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(FolderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code for each entry lets one failed entry be skipped, while ec alone ends the
    // walk. is_regular_file follows links, so links are excluded by their own test.
    std::error_code entry_ec;
    if (!IsSaveTemporary(it->path().filename().string()) || !it->is_regular_file(entry_ec) ||
        it->is_symlink(entry_ec))
      continue;
    if (fs::remove(it->path(), entry_ec)) removed.push_back(it->path());
  }
  return removed;
}

base::Result<void> Save(const std::filesystem::path& path, const Config& config) {
  // The text is built before the disk is touched, so a document that cannot be written as JSON
  // leaves no file behind.
  auto bytes = base::WriteJsonChecked(ConfigToJson(config), 2);
  if (!bytes) return bytes.error();

  const std::filesystem::path dir = FolderOf(path);
  std::random_device seed;
  std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ seed());
  std::string tmp;
  int fd = -1;
  // A name already taken by another writer is simply skipped; the bound keeps a full folder finite.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // Up to ten digits without padding, the form that IsSaveTemporary accepts. The folder is the
    // target's own because rename cannot move a file between file systems.
    tmp = (dir / fmt::format("{}{}{}", kTempPrefix, rng() % 10000000000ULL, kTempSuffix)).string();
    // O_EXCL makes the open fail when the name exists, so no other file is overwritten. Mode 0600
    // applies from creation, since the document can hold the push token, and the rename carries it
    // to the target.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      return base::MakeError(fmt::format("create temporary file {}: {}", tmp, SystemMessage(errno)));
  }
  if (fd < 0)
    return base::MakeError(
        fmt::format("create temporary file in {}: {}", dir.string(), SystemMessage(EEXIST)));

  // The error number comes in as an argument because close and unlink may overwrite errno. After a
  // failed close the descriptor must not be closed again, so that call passes false.
  const auto fail = [&](std::string_view step, int err, bool close_fd) {
    if (close_fd) ::close(fd);
    ::unlink(tmp.c_str());
    return base::MakeError(fmt::format("{} {}: {}", step, tmp, SystemMessage(err)));
  };
  if (!WriteAll(fd, *bytes)) return fail("write", errno, true);
  // Syncing before the rename keeps a crash from leaving the target's name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) return fail("sync", errno, true);
  if (::close(fd) != 0) return fail("close", errno, false);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::MakeError(fmt::format("rename {} to {}: {}", tmp, path.string(), SystemMessage(err)));
  }
  // The rename itself is made durable by syncing the folder that holds the entry.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on the new document is already in place, so an error means that the rename may not
  // survive a crash, not that the old document was kept.
  if (dfd < 0) return base::MakeError(fmt::format("open folder {}: {}", dir.string(), SystemMessage(errno)));
  const int synced = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  // Some file systems cannot sync a folder and answer with these codes; the save then counts as
  // done.
  if (synced != 0 && err != EINVAL && err != ENOTSUP)
    return base::MakeError(fmt::format("sync folder {}: {}", dir.string(), SystemMessage(err)));
  return {};
}

}  // namespace kesto::config
