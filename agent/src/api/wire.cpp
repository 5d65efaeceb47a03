#include "api/wire.h"

#include "api/texts.h"
#include "scale/profile.h"

namespace kesto::api {

std::string ts(const base::Timestamp& t) { return base::FormatUtc(t.wall); }

boost::json::value tsPtr(const std::optional<base::Timestamp>& t) {
  if (!t) return nullptr;
  return boost::json::string(ts(*t));
}

boost::json::object LiveJson(const live::LiveSnapshot& snap, std::string_view plate_mode,
                             std::string_view version) {
  const live::ScaleSnap& s = snap.scale;
  const bool has_reading = s.weight_kg.has_value();
  boost::json::object scale;
  scale["name"] = s.name;
  scale["connected"] = s.connected;
  scale["weightKg"] = has_reading ? boost::json::value(*s.weight_kg) : boost::json::value(nullptr);
  scale["stable"] = s.stable;
  scale["lastAt"] = has_reading ? tsPtr(s.last_at) : boost::json::value(nullptr);
  scale["rawFrame"] = has_reading ? s.raw_frame : std::string();
  scale["health"] = s.health;
  scale["parseErrors"] = s.parse_errors;

  boost::json::value plate = nullptr;
  if (snap.plate) {
    boost::json::object p;
    p["raw"] = snap.plate->raw;
    p["confidence"] =
        snap.plate->confidence ? boost::json::value(*snap.plate->confidence) : boost::json::value(nullptr);
    p["camera"] = snap.plate->camera;
    p["at"] = ts(snap.plate->at);
    p["seq"] = snap.plate->seq;
    plate = std::move(p);
  }

  std::string plate_health;
  if (plate_mode == "off") {
    plate_health = kPlateReaderOff;
  } else if (snap.plate_health.empty()) {
    plate_health = kPlateReaderOn;
  } else {
    plate_health = snap.plate_health;
  }

  boost::json::object o;
  o["deviceName"] = snap.device_name;
  o["scale"] = std::move(scale);
  o["plate"] = std::move(plate);
  o["plateHealth"] = plate_health;
  o["now"] = ts(snap.now);
  o["agentVersion"] = version;
  return o;
}

boost::json::object FrameJson(const base::Timestamp& at, std::string_view ascii, std::string_view hex,
                              bool parsed, std::string_view err) {
  boost::json::object o;
  o["at"] = ts(at);
  o["ascii"] = ascii;
  o["hex"] = hex;
  o["parsed"] = parsed;
  o["err"] = err;
  return o;
}

boost::json::object SniffJson(boost::json::array frames) {
  boost::json::object o;
  o["frames"] = std::move(frames);
  return o;
}

boost::json::object PortsJson(const std::vector<std::string>& ports, const std::optional<std::string>& err) {
  boost::json::array list;
  for (const auto& p : ports) list.emplace_back(p);
  boost::json::object o;
  if (err) o["err"] = *err;
  o["ports"] = std::move(list);
  return o;
}

boost::json::object PresetsJson() {
  boost::json::object presets;
  // The map iterates in byte order of the names, which is the written order.
  for (const auto& [name, profile] : scale::Presets()) presets[name] = scale::ProfileToJson(profile);
  boost::json::object o;
  o["presets"] = std::move(presets);
  return o;
}

boost::json::object TestParseJson(const TestParseResult& r) {
  boost::json::object o;
  o["err"] = r.err;
  o["ok"] = r.ok;
  o["stable"] = r.stable;
  o["weightKg"] = r.weightKg ? boost::json::value(*r.weightKg) : boost::json::value(nullptr);
  return o;
}

boost::json::object ResultJson(const std::optional<std::string>& err) {
  boost::json::object o;
  if (err) o["err"] = *err;
  o["ok"] = !err.has_value();
  return o;
}

}  // namespace kesto::api
