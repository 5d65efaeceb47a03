// The agent's configuration document: one JSON file holding every setting, loaded strictly over the
// defaults, validated with every failure reported at once, and saved atomically.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "scale/profile.h"

namespace kesto::config {

// The indicator (key "scale").
struct Scale {
  bool enabled = true;
  std::string name;
  std::string transport = "serial";  // "serial" or "tcp"
  std::string port;                  // serial port name such as COM1
  int64_t baud = 9600;
  int64_t dataBits = 8;
  std::string parity = "none";
  int64_t stopBits = 1;
  std::string tcpAddr;              // host:port of an indicator on TCP
  std::string mode = "continuous";  // "continuous" or "demand"
  std::string demandCommandHex;     // hexadecimal digits, spaces allowed between them
  int64_t demandIntervalMs = 500;
  scale::Profile profile = scale::GenericKGProfile();
  int64_t staleAfterMs = 2000;

  bool operator==(const Scale&) const = default;
};

// The plate cameras (key "plate").
struct Plate {
  std::string mode = "off";  // "off", "push" or "poll"
  std::string listen = "0.0.0.0:7791";
  std::string token;  // shared token of the push receiver; at least 16 bytes when given
  int64_t dedupSeconds = 20;
  std::string pollUrl;
  int64_t pollIntervalMs = 1000;
  std::string plateField;
  std::string confidenceField;
  std::string cameraField;
  std::string vendor = "auto";
  std::optional<std::vector<std::string>> allowedIps;  // absent: none
  int64_t captureSamples = 0;
  std::optional<std::map<std::string, std::string>> letterMap;  // absent: none

  // The push receiver's checks (vendor, allowed sources, samples, letter map), in that order, run
  // whatever the plate mode; empty when all is well.
  std::vector<base::Error> validatePush() const;

  // dedupSeconds as a span, capped at 100 years: any larger value means the same and would overflow
  // the clock arithmetic.
  std::chrono::seconds DedupWindow() const;

  bool operator==(const Plate&) const = default;
};

// The whole document. `baseDir` is the folder of the file it was loaded from (empty for a document
// that was not loaded); it is never written.
struct Config {
  std::string deviceName;
  std::string listen = "127.0.0.1:7790";
  std::string dataDir = "data";
  Scale scale;
  Plate plate;
  std::string baseDir;

  // Every check, failures joined by line feeds in a fixed order: the listen address, the scale (only
  // when enabled: transport, profile, mode), the plate mode, then validatePush.
  base::Result<void> Validate() const;

  // The data folder: an absolute dataDir (starting with "/", a drive letter or a UNC prefix) as it
  // stands, a relative one joined to baseDir and cleaned, or dataDir itself when there is no baseDir.
  std::filesystem::path ResolvedDataDir() const;

  bool operator==(const Config&) const = default;
};

// The document of the defaults.
Config Default();

// Reads, decodes strictly over the defaults, resolves the profile and validates the document at
// `path`. Every failure is one error whose message is meant to be shown to the operator unchanged.
base::Result<Config> Load(const std::filesystem::path& path);

// The written form: every key in declaration order, absent lists and maps as null, the letter map's
// keys sorted.
boost::json::object ConfigToJson(const Config& config);

// Replaces the file at `path` with the written form of `config` (indented by two spaces, one line
// feed at the end) through a temporary file beside it, so the target is either the old document or
// the complete new one. The file gets mode 0600. Returns the failed step's error; no temporary file
// is left behind.
base::Result<void> Save(const std::filesystem::path& path, const Config& config);

// Removes the temporary files that a save interrupted by a crash or a kill left beside the file at
// `path` (each holds a copy of the document, push token included). Only regular files named as
// Save names them are touched. Returns the files removed.
std::vector<std::filesystem::path> RemoveSaveLeftovers(const std::filesystem::path& path);

}  // namespace kesto::config
