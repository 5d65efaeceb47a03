/*
 * Builds the JSON of the replies. The live record is written straight into a string, while the
 * other builders return Boost.JSON objects that the caller serialises. A missing weight, time,
 * confidence or plate is written as null, but `err` in the ports and result replies is left out
 * when there is none. Nothing is kept between calls.
 */
#include "api/wire.h"

#include <charconv>

#include "api/texts.h"
#include "base/json_write.h"
#include "scale/profile.h"

namespace kesto::api {

std::string ts(const base::Timestamp& t) { return base::FormatUtc(t.wall); }

boost::json::value tsPtr(const std::optional<base::Timestamp>& t) {
  if (!t) return nullptr;
  return boost::json::string(ts(*t));
}

namespace {

void AppendInt(std::string& out, std::int64_t n) {
  // The longest value, the smallest 64-bit integer, takes 20 characters with its sign, so the
  // buffer always suffices and the error code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void AppendTs(std::string& out, const base::Timestamp& t) {
  out.push_back('"');
  base::AppendUtc(out, t.wall);
  out.push_back('"');
}

}  // namespace

std::string LiveJsonText(const live::LiveSnapshot& snap, std::string_view plate_mode,
                         std::string_view version) {
  // Written field by field rather than through a JSON object: "/live" is asked several times a second
  // by every open weighing page, and this is most of what answering it costs.
  const live::ScaleSnap& s = snap.scale;
  // The weight decides for three keys: without one, weightKg and lastAt are null and rawFrame is
  // empty, even if the snapshot still holds a time or a frame. The stable flag, health and
  // parseErrors are written as they are.
  const bool has_reading = s.weight_kg.has_value();
  std::string out;
  out.reserve(384);
  out += R"({"deviceName":)";
  base::AppendJsonString(out, snap.device_name);
  out += R"(,"scale":{"name":)";
  base::AppendJsonString(out, s.name);
  out += s.connected ? R"(,"connected":true)" : R"(,"connected":false)";
  out += R"(,"weightKg":)";
  if (has_reading) {
    AppendInt(out, *s.weight_kg);
  } else {
    out += "null";
  }
  out += s.stable ? R"(,"stable":true)" : R"(,"stable":false)";
  out += R"(,"lastAt":)";
  if (has_reading && s.last_at) {
    AppendTs(out, *s.last_at);
  } else {
    out += "null";
  }
  out += R"(,"rawFrame":)";
  base::AppendJsonString(out, has_reading ? std::string_view(s.raw_frame) : std::string_view());
  out += R"(,"health":)";
  base::AppendJsonString(out, s.health);
  out += R"(,"parseErrors":)";
  AppendInt(out, s.parse_errors);
  out += R"(},"plate":)";
  if (snap.plate) {
    out += R"({"raw":)";
    base::AppendJsonString(out, snap.plate->raw);
    out += R"(,"confidence":)";
    out += snap.plate->confidence ? base::JsonNumber(*snap.plate->confidence) : std::string("null");
    out += R"(,"camera":)";
    base::AppendJsonString(out, snap.plate->camera);
    out += R"(,"at":)";
    AppendTs(out, snap.plate->at);
    out += R"(,"seq":)";
    AppendInt(out, snap.plate->seq);
    out.push_back('}');
  } else {
    out += "null";
  }
  out += R"(,"plateHealth":)";
  // The mode "off" wins over any reported health. Otherwise the reported text is used, and an
  // empty one is replaced by the fixed text for an active intake.
  std::string_view plate_health;
  if (plate_mode == "off") {
    plate_health = kPlateReaderOff;
  } else if (snap.plate_health.empty()) {
    plate_health = kPlateReaderOn;
  } else {
    plate_health = snap.plate_health;
  }
  base::AppendJsonString(out, plate_health);
  out += R"(,"now":)";
  AppendTs(out, snap.now);
  out += R"(,"agentVersion":)";
  base::AppendJsonString(out, version);
  // handleLive sends this text without passing it through WriteJson, so the line feed that ends a
  // reply is written here.
  out += "}\n";
  return out;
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

// The list is written in either case, so a page can read `ports` without first looking at `err`.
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
  // Both branches are wrapped because the conditional operator needs one common type. A weight of
  // 0 stays 0; only a missing one becomes null.
  o["weightKg"] = r.weightKg ? boost::json::value(*r.weightKg) : boost::json::value(nullptr);
  return o;
}

// The presence of `err` decides, not its text: no value gives just ok true, while even an empty
// text gives ok false.
boost::json::object ResultJson(const std::optional<std::string>& err) {
  boost::json::object o;
  if (err) o["err"] = *err;
  o["ok"] = !err.has_value();
  return o;
}

}  // namespace kesto::api
