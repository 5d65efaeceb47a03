// Turning what a camera delivered into one plate sighting, and cleaning its plate text. Knows the
// payload shapes of the supported makers: Hikvision's ANPR event XML, Dahua's picture JSON, and
// Milesight's and other cameras' flat JSON or form fields. Pure functions; safe on any thread.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "plate/xml.h"

namespace kesto::plate {

// Form fields: name to its first value, trimmed.
using Form = std::map<std::string, std::string>;

// One sighting as extracted: the plate text as sent (trimmed), the confidence as a percentage when
// usable, the camera's name (may be empty) and the time of the sighting. The wall time is the
// camera's own when it is close to the receive time; the monotonic reading is always the receive one,
// so that ages and de-duplication follow arrival.
struct Sighting {
  std::string raw;
  std::optional<double> confidence;
  std::string camera;
  base::Timestamp at;
};

// Key lists of the keyed extraction, tried in order.
const std::vector<std::string_view>& GenericKeys();
const std::vector<std::string_view>& MilesightKeys();

// Picks the extractor by vendor ("auto", "hikvision", "dahua", "milesight", "generic"): XML for
// Hikvision, then the JSON object and the form by key lists, then Dahua's JSON. None when nothing
// was found or the vendor is unknown.
std::optional<Sighting> Extract(std::string_view vendor, const boost::json::object* json, const XmlNode* xml,
                                const Form* form, base::Timestamp received);

std::optional<Sighting> KeyedSighting(const boost::json::object& obj,
                                      const std::vector<std::string_view>& keys, base::Timestamp received);
std::optional<Sighting> KeyedSighting(const Form& form, const std::vector<std::string_view>& keys,
                                      base::Timestamp received);
std::optional<Sighting> DahuaSighting(const boost::json::object& obj, base::Timestamp received);
std::optional<Sighting> HikvisionSighting(const XmlNode& root, base::Timestamp received);

// The object that holds a non-empty value under `key`, searched depth first with member names in
// ascending byte order, and the object that encloses it (null at the top level).
struct KeyHolder {
  const boost::json::object* holder;
  const boost::json::object* enclosing;
};
std::optional<KeyHolder> FindKey(const boost::json::value& v, const boost::json::object* enclosing,
                                 std::string_view key);
std::optional<KeyHolder> FindKey(const boost::json::object& obj, const boost::json::object* enclosing,
                                 std::string_view key);

// A camera's time stamp: RFC 3339 with or without seconds, with a zone as "+hhmm", or without zone
// (then in this computer's local time zone). None when no form reads the whole text, and for a time
// outside the years the system clock holds (about 1678 to 2262).
std::optional<std::chrono::system_clock::time_point> ParseCameraTime(std::string_view text);

// A number as its shortest plain decimal text, a text trimmed; every other value (or none) gives "".
std::string ScalarString(const boost::json::value* v);

// A confidence as a percentage: fractions up to 1 are scaled by 100, values above 100 are hundredths
// of a percent. None for texts that do not read as a number, non-finite values and values outside
// 0..10000.
std::optional<double> ParseConfidence(const boost::json::value* v);
std::optional<double> ParseConfidence(std::string_view text);

// Rewrites characters of a camera's plate text: at each position the longest key that matches is
// replaced by its value; replaced text is not scanned again.
class LetterReplacer {
 public:
  // None when the map has no non-empty key.
  static std::optional<LetterReplacer> Make(const std::map<std::string, std::string>& letter_map);
  std::string Replace(std::string_view text) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;  // longest key first, then byte order
};

// The cleaned text and whether it holds a decimal digit of any script.
struct CleanedPlate {
  std::string text;
  bool has_digit = false;
};
CleanedPlate CleanPlate(std::string_view text, const LetterReplacer* letters);

// Camera times further than this from the receive time are not believed.
inline constexpr std::chrono::seconds kCameraTimeWindow{600};
// Longest plate text accepted, in code points.
inline constexpr std::size_t kMaxPlateRunes = 64;

}  // namespace kesto::plate
