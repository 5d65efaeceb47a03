// The frame profile: how the agent reads its indicator's frames, and the built-in presets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "base/json_read.h"

namespace kesto::scale {

inline constexpr std::string_view kGenericKgName = "generic_kg";
inline constexpr std::string_view kGenericTonName = "generic_ton";
inline constexpr std::string_view kGenericStatusKgName = "generic_status_kg";
inline constexpr std::string_view kStxFixedName = "stx_fixed";

// Where a frame ends, where the weight and the status stand in it, how to scale the weight to
// kilograms and how stability is decided. Fields in the order they are written; a default-built
// profile is the empty record that JSON is read into.
struct Profile {
  std::string name;
  // Escaped text of the bytes that end every frame (see UnescapeTerminator).
  std::string terminator;
  // Applied to a frame's printable text; group w is the weight, an optional group s the status.
  std::string frameRegex;
  // The status text that means stable, compared ignoring letter case.
  std::string stableValue;
  // Factor from the indicator's unit to kilograms (1000 for tonnes).
  double multiplier = 0;
  // Implied decimal places of a weight written without a point.
  int64_t decimals = 0;
  int64_t stableCount = 0;
  int64_t stableToleranceKg = 0;
  int64_t stableWindowMs = 0;

  bool operator==(const Profile&) const = default;
};

// The generic_kg preset: a signed number with an optional point and an optional kg, ended by CR LF.
// Also the profile of a configuration that names none.
Profile GenericKGProfile();

// The four built-in presets by name. Each call builds a fresh map, so callers may change it.
std::map<std::string, Profile> Presets();

// Binds the nine fields, in their written order, to their JSON keys, so that a record holding a
// profile (the configuration document) can read it as one of its fields.
void BindProfile(base::JsonFields& fields, Profile* profile);

// Decodes a JSON object over `profile`: present keys replace its values, absent keys keep them. Fails
// with the JSON reader's message (an unknown key in strict mode, a value of the wrong type).
base::Result<void> DecodeProfile(const boost::json::value& v, Profile* profile, base::Strictness strictness);

// The written form: every key in order, always present, the multiplier as a number.
boost::json::object ProfileToJson(const Profile& profile);

// Resolves a profile given as JSON against `base`. An object that names a preset and gives no
// frameRegex of its own starts from that preset, any other from `base`; its keys then replace the
// starting values. Fails with the JSON reader's message unchanged. Nothing is validated here.
base::Result<Profile> ResolveProfile(const boost::json::value& raw, const Profile& base);

// Checks every field; on failure one error whose message holds every failed check, one per line, in
// a fixed order, in the texts shown to the technician.
base::Result<void> Validate(const Profile& profile);

}  // namespace kesto::scale
