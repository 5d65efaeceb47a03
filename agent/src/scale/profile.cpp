/*
 * Builds the preset profiles, moves profiles to and from JSON and checks their values. Reading
 * JSON goes through one binding of keys to members, which overwrites a record that already holds
 * the starting values; ResolveProfile uses that to layer the given keys over a preset or a base.
 * Validate is a separate step that resolving does not call, and it gathers its failures instead of
 * stopping at the first.
 */
#include "scale/profile.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "scale/frame_regex.h"
#include "scale/profile_texts.h"
#include "scale/terminator.h"

namespace kesto::scale {
namespace {

// NewParser in parser.cpp has the same limit of its own; a larger value here would let through
// profiles that it refuses.
constexpr int64_t kMaxDecimals = 9;
constexpr int64_t kMaxStableCount = 100;
constexpr int64_t kMaxStableWindowMs = 10000;

}  // namespace

Profile GenericKGProfile() {
  Profile p;
  p.name = std::string(kGenericKgName);
  // A raw string, so this holds the four characters of the escapes, which UnescapeTerminator turns
  // into bytes later.
  p.terminator = R"(\r\n)";
  p.frameRegex = R"re(^\s*(?P<w>[+-]?\s*\d+(?:\.\d+)?)\s*(?i:kg)?\s*$)re";
  p.stableValue = "";
  p.multiplier = 1;
  p.decimals = 0;
  p.stableCount = 5;
  p.stableToleranceKg = 10;
  p.stableWindowMs = 1500;
  return p;
}

std::map<std::string, Profile> Presets() {
  std::map<std::string, Profile> presets;
  presets.emplace(std::string(kGenericKgName), GenericKGProfile());

  Profile ton = GenericKGProfile();
  ton.name = std::string(kGenericTonName);
  ton.frameRegex = R"re(^\s*(?P<w>[+-]?\s*\d+(?:\.\d+)?)\s*(?i:t)?\s*$)re";
  // A frame "12.5 t" thus gives 12500 kg.
  ton.multiplier = 1000;
  presets.emplace(ton.name, ton);

  Profile status = GenericKGProfile();
  status.name = std::string(kGenericStatusKgName);
  // Matches, for example, "ST,GS,+ 1234 kg"; the leading (?i) makes the whole expression ignore
  // case.
  status.frameRegex = R"re((?i)^\s*(?P<s>ST|US),\s*(?:GS|NT),\s*(?P<w>[+-]?\s*\d+(?:\.\d+)?)\s*kg\s*$)re";
  status.stableValue = "ST";
  presets.emplace(status.name, status);

  Profile stx = GenericKGProfile();
  stx.name = std::string(kStxFixedName);
  stx.terminator = R"(\x03)";
  // No point is accepted, so the weight is a run of six to eight digits scaled by decimals:
  // "+001250" is 1250 kg.
  stx.frameRegex = R"re(^\s*(?P<w>[+-]?\d{6,8})\s*$)re";
  stx.decimals = 0;
  presets.emplace(stx.name, stx);
  return presets;
}

void BindProfile(base::JsonFields& fields, Profile* profile) {
  // Decoding writes through these addresses later, so the record has to stay in place until fields
  // has been decoded.
  fields.Text("name", &profile->name)
      .Text("terminator", &profile->terminator)
      .Text("frameRegex", &profile->frameRegex)
      .Text("stableValue", &profile->stableValue)
      .Double("multiplier", &profile->multiplier)
      .Int("decimals", &profile->decimals)
      .Int("stableCount", &profile->stableCount)
      .Int("stableToleranceKg", &profile->stableToleranceKg)
      .Int("stableWindowMs", &profile->stableWindowMs);
}

base::Result<void> DecodeProfile(const boost::json::value& v, Profile* profile, base::Strictness strictness) {
  base::JsonFields fields;
  BindProfile(fields, profile);
  return fields.Decode(v, strictness);
}

boost::json::object ProfileToJson(const Profile& profile) {
  boost::json::object o;
  o["name"] = profile.name;
  o["terminator"] = profile.terminator;
  o["frameRegex"] = profile.frameRegex;
  o["stableValue"] = profile.stableValue;
  o["multiplier"] = profile.multiplier;
  o["decimals"] = profile.decimals;
  o["stableCount"] = profile.stableCount;
  o["stableToleranceKg"] = profile.stableToleranceKg;
  o["stableWindowMs"] = profile.stableWindowMs;
  return o;
}

base::Result<Profile> ResolveProfile(const boost::json::value& raw, const Profile& base) {
  // A first, lenient look only decides where to start; its unknown keys are refused below.
  Profile given;
  if (auto r = DecodeProfile(raw, &given, base::Strictness::kLenient); !r) return r.error();

  Profile resolved = base;
  // An explicit frameRegex means a profile of its own, even under a preset's name; an unknown name
  // also keeps the base.
  if (given.frameRegex.empty()) {
    auto presets = Presets();
    if (const auto it = presets.find(given.name); it != presets.end()) resolved = std::move(it->second);
  }
  // Decoded again over the starting values: {"name":"generic_ton","stableCount":3} keeps the
  // factor 1000 and the window of 1500 ms and changes the count from 5 to 3.
  if (auto r = DecodeProfile(raw, &resolved, base::Strictness::kStrict); !r) return r.error();
  return resolved;
}

base::Result<void> Validate(const Profile& profile) {
  std::vector<std::string> failures;
  if (auto term = UnescapeTerminator(profile.terminator); !term) {
    failures.push_back(std::string(kBadTerminatorPrefix) + term.error().message);
  }
  if (const auto re = CompileFrameRegex(profile.frameRegex); !re->ok()) {
    failures.push_back(std::string(kBadFrameRegexPrefix) + re->error());
  } else {
    // Groups are asked about only once the expression has compiled.
    if (TooManyGroups(*re)) failures.emplace_back(kTooManyGroups);
    if (GroupIndex(*re, "w") < 0) failures.emplace_back(kNoWeightGroup);
    if (GroupIndex(*re, "s") >= 0 && profile.stableValue.empty()) failures.emplace_back(kStableValueRequired);
  }
  // An infinite factor passes "greater than zero" but could never turn a frame into a weight, so it
  // is refused here with the same text as a non-positive one, instead of failing on every frame.
  if (!(profile.multiplier > 0) || profile.multiplier == std::numeric_limits<double>::infinity()) {
    // The negated comparison also catches NaN, which a test for <= 0 would let pass.
    failures.emplace_back(kMultiplierNotPositive);
  }
  if (profile.decimals < 0 || profile.decimals > kMaxDecimals) failures.emplace_back(kDecimalsOutOfRange);
  if (profile.stableWindowMs < 0 || profile.stableWindowMs > kMaxStableWindowMs) {
    failures.emplace_back(kWindowOutOfRange);
  }
  if (profile.stableCount < 1 || profile.stableCount > kMaxStableCount)
    failures.emplace_back(kCountOutOfRange);
  if (profile.stableToleranceKg < 0) failures.emplace_back(kToleranceNegative);

  if (failures.empty()) return {};
  std::string message;
  for (const auto& failure : failures) {
    // A line break goes between entries only, not before the first.
    if (!message.empty()) message += '\n';
    message += failure;
  }
  return base::MakeError(std::move(message));
}

}  // namespace kesto::scale
