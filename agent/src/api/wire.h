// The JSON records that the local HTTP interface answers with. Records of the live view keep their keys
// in the order the pages know them; result-like records write their keys sorted by byte value.
// Pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api/test_parse.h"
#include "base/clock.h"
#include "live/state.h"

namespace kesto::api {

// An instant as UTC text with exactly three digits of milliseconds: 2026-11-18T18:27:50.120Z.
std::string ts(const base::Timestamp& t);
// ts of a present instant, JSON null for an absent one.
boost::json::value tsPtr(const std::optional<base::Timestamp>& t);

// The "/live" record of a snapshot as JSON text with its line feed, as WriteJson writes records.
// `plate_mode` is the configuration's plate mode: with "off" the plate health reads as off whatever
// was stored; with no report yet it reads as active.
std::string LiveJsonText(const live::LiveSnapshot& snap, std::string_view plate_mode,
                         std::string_view version);

// One "/sniff" entry.
boost::json::object FrameJson(const base::Timestamp& at, std::string_view ascii, std::string_view hex,
                              bool parsed, std::string_view err);
// The "/sniff" record: the entries, oldest first, never null.
boost::json::object SniffJson(boost::json::array frames);

// The "/ports" record; `err` only when listing failed.
boost::json::object PortsJson(const std::vector<std::string>& ports, const std::optional<std::string>& err);

// The "/presets" record: the built-in presets by name, in name order.
boost::json::object PresetsJson();

// The "/test-parse" reply.
boost::json::object TestParseJson(const TestParseResult& r);

// A refusal ({"err":..., "ok":false}) or, without a text, a success ({"ok":true}).
boost::json::object ResultJson(const std::optional<std::string>& err);

}  // namespace kesto::api
