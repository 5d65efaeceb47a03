/*
 * Finds a plate sighting in a parsed payload, cleans its text and reads the camera's confidence
 * and time. Extract picks the readers by vendor and tries them in a fixed order, moving on when
 * one finds no plate text; each reader needs that text and treats the other values as optional.
 * Values pass through shared helpers, so confidence ends up on one 0 to 100 scale whatever the
 * source. The receive time stands unless the XML reader finds a camera time close to it.
 * CleanPlate is a separate step for the caller, with the letters LetterReplacer maps.
 */
#include "plate/sighting.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "base/format.h"
#include "base/utf8.h"
#include "plate/text.h"

namespace kesto::plate {

namespace json = boost::json;
using std::chrono::system_clock;

const std::vector<std::string_view>& GenericKeys() {
  static const std::vector<std::string_view> keys{"plate", "plateNumber", "number", "licensePlate",
                                                  "license_plate"};
  return keys;
}

const std::vector<std::string_view>& MilesightKeys() {
  static const std::vector<std::string_view> keys{"plate"};
  return keys;
}

namespace {

const json::value* Member(const json::object& obj, std::string_view key) { return obj.if_contains(key); }

const json::object* MemberObject(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  return v ? v->if_object() : nullptr;
}

bool HasText(const json::object& obj, std::string_view key) {
  return !ScalarString(Member(obj, key)).empty();
}

}  // namespace

std::optional<Sighting> Extract(std::string_view vendor, const json::object* json_obj, const XmlNode* xml,
                                const Form* form, base::Timestamp received) {
  const bool any = vendor == "auto";
  if (xml && (any || vendor == "hikvision")) {
    if (auto s = HikvisionSighting(*xml, received)) return s;
  }
  auto keyed = [&](const auto& source) -> std::optional<Sighting> {
    if (any || vendor == "generic") {
      if (auto s = KeyedSighting(source, GenericKeys(), received)) return s;
    }
    if (any || vendor == "milesight") {
      if (auto s = KeyedSighting(source, MilesightKeys(), received)) return s;
    }
    return std::nullopt;
  };
  if (json_obj) {
    if (auto s = keyed(*json_obj)) return s;
  }
  if (form) {
    if (auto s = keyed(*form)) return s;
  }
  // Comes last: it falls back to a search of the whole JSON tree, so top-level keys and form
  // fields get the first say.
  if (json_obj && (any || vendor == "dahua")) return DahuaSighting(*json_obj, received);
  return std::nullopt;
}

std::optional<Sighting> KeyedSighting(const json::object& obj, const std::vector<std::string_view>& keys,
                                      base::Timestamp received) {
  // The list order is the priority and blanks are skipped: with "plate" empty and "number" set to
  // 12, the result is "12".
  for (std::string_view key : keys) {
    std::string raw = ScalarString(Member(obj, key));
    if (raw.empty()) continue;
    return Sighting{std::move(raw), ParseConfidence(Member(obj, "confidence")),
                    ScalarString(Member(obj, "camera")), received};
  }
  return std::nullopt;
}

std::optional<Sighting> KeyedSighting(const Form& form, const std::vector<std::string_view>& keys,
                                      base::Timestamp received) {
  auto field = [&](std::string_view key) -> std::string {
    auto it = form.find(std::string(key));
    return it == form.end() ? std::string() : std::string(TrimSpace(it->second));
  };
  for (std::string_view key : keys) {
    std::string raw = field(key);
    if (raw.empty()) continue;
    return Sighting{std::move(raw), ParseConfidence(field("confidence")), field("camera"), received};
  }
  return std::nullopt;
}

std::optional<Sighting> DahuaSighting(const json::object& obj, base::Timestamp received) {
  std::optional<KeyHolder> found;
  // The fixed places under "Picture" are tried before the general search. Each hit keeps the
  // object around the holder too, because the confidence may sit one level up.
  if (const json::object* picture = MemberObject(obj, "Picture")) {
    const json::object* plate = MemberObject(*picture, "Plate");
    if (plate && HasText(*plate, "PlateNumber")) {
      found = KeyHolder{plate, picture};
    } else if (HasText(*picture, "PlateNumber")) {
      found = KeyHolder{picture, &obj};
    }
  }
  if (!found) found = FindKey(obj, nullptr, "PlateNumber");
  if (!found) return std::nullopt;
  Sighting s;
  s.raw = ScalarString(Member(*found->holder, "PlateNumber"));
  s.confidence = ParseConfidence(Member(*found->holder, "Confidence"));
  if (!s.confidence && found->enclosing)
    s.confidence = ParseConfidence(Member(*found->enclosing, "Confidence"));
  s.at = received;
  return s;
}

std::optional<KeyHolder> FindKey(const json::object& obj, const json::object* enclosing,
                                 std::string_view key) {
  if (HasText(obj, key)) return KeyHolder{&obj, enclosing};
  std::vector<const json::key_value_pair*> members;
  members.reserve(obj.size());
  for (const auto& kv : obj) members.push_back(&kv);
  // Sorting makes the choice independent of the order the camera wrote its members: when both "b"
  // and "a" hold the key, the one under "a" is found. The object's own member was tried above, and
  // each branch is searched to the bottom before the next.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  for (const auto* kv : members) {
    if (auto hit = FindKey(kv->value(), &obj, key)) return hit;
  }
  return std::nullopt;
}

std::optional<KeyHolder> FindKey(const json::value& v, const json::object* enclosing, std::string_view key) {
  if (const json::object* obj = v.if_object()) return FindKey(*obj, enclosing, key);
  if (const json::array* arr = v.if_array()) {
    for (const auto& element : *arr) {
      // An array does not become the enclosing object; its elements keep the object that holds the
      // array.
      if (auto hit = FindKey(element, enclosing, key)) return hit;
    }
  }
  return std::nullopt;
}

std::optional<Sighting> HikvisionSighting(const XmlNode& root, base::Timestamp received) {
  Sighting s;
  // The two named pairs are asked first and AnyText last. Confidence below goes through the same
  // steps but on its own, so it may come from another element than the plate.
  s.raw = ChildText(root, "ANPR", "licensePlate");
  if (s.raw.empty()) s.raw = ChildText(root, "PlateInfo", "plate");
  if (s.raw.empty()) s.raw = AnyText(root, "licensePlate");
  if (s.raw.empty()) return std::nullopt;

  std::string conf = ChildText(root, "ANPR", "confidenceLevel");
  if (conf.empty()) conf = ChildText(root, "PlateInfo", "confidence");
  if (conf.empty()) conf = AnyText(root, "confidenceLevel");
  if (!conf.empty()) s.confidence = ParseConfidence(conf);

  std::string ip = TopText(root, "ipAddress");
  std::string channel = TopText(root, "channelID");
  if (!ip.empty() && !channel.empty()) {
    s.camera = ip + "#" + channel;
  } else {
    s.camera = !ip.empty() ? ip : channel;
  }

  s.at = received;
  if (auto camera_time = ParseCameraTime(TopText(root, "dateTime"))) {
    // Compared against the window's ends rather than by subtraction: a camera time decades away from
    // the receive time would overflow the clock's difference.
    if (*camera_time >= received.wall - kCameraTimeWindow &&
        *camera_time <= received.wall + kCameraTimeWindow) {
      // Only the wall time is replaced; the rest of the timestamp still tells when the request was
      // received.
      s.at.wall = *camera_time;
    }
  }
  return s;
}

namespace {

// A cursor over a time text; every reader consumes exactly what it reads or fails.
struct TimeCursor {
  std::string_view s;

  bool Digits(int n, int* out) {
    if (s.size() < static_cast<std::size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      char c = s[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(static_cast<std::size_t>(n));
    *out = v;
    return true;
  }
  // One or two digits, as an hour may be written.
  bool Hour(int* out) {
    if (!Digits(1, out)) return false;
    int second = 0;
    // "7:05" gives 7 and "17:05" gives 17: the second digit is optional, and a missing one is no
    // failure.
    if (!s.empty() && s[0] >= '0' && s[0] <= '9' && Digits(1, &second)) *out = *out * 10 + second;
    return true;
  }
  bool Char(char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
  }
  bool AtEnd() const { return s.empty(); }
};

enum class ZoneForm { kColon, kNoColon, kNone };

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  std::optional<int> offset_seconds;  // none: local time
};

bool ReadZone(TimeCursor& c, ZoneForm form, CivilTime* t) {
  // No zone text is read and offset_seconds stays empty, so ToTimePoint takes the time as this
  // computer's local time.
  if (form == ZoneForm::kNone) return true;
  if (c.Char('Z')) {
    t->offset_seconds = 0;
    return true;
  }
  int sign = 0;
  if (c.Char('+')) {
    sign = 1;
  } else if (c.Char('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hh = 0, mm = 0;
  if (!c.Digits(2, &hh)) return false;
  if (form == ZoneForm::kColon && !c.Char(':')) return false;
  if (!c.Digits(2, &mm)) return false;
  if (hh > 23 || mm > 59) return false;
  // "+03:30" gives 3 * 3600 + 30 * 60 = 12600 seconds, "-03:30" the same below zero.
  t->offset_seconds = sign * (hh * 3600 + mm * 60);
  return true;
}

std::optional<CivilTime> ReadForm(std::string_view text, bool with_seconds, ZoneForm zone) {
  TimeCursor c{text};
  CivilTime t;
  if (!c.Digits(4, &t.year) || !c.Char('-') || !c.Digits(2, &t.month) || !c.Char('-') ||
      !c.Digits(2, &t.day) || !c.Char('T') || !c.Hour(&t.hour) || !c.Char(':') || !c.Digits(2, &t.minute)) {
    return std::nullopt;
  }
  if (with_seconds) {
    if (!c.Char(':') || !c.Digits(2, &t.second)) return std::nullopt;
    if (c.Char('.') || c.Char(',')) {
      int digits = 0;
      while (!c.AtEnd() && c.s[0] >= '0' && c.s[0] <= '9') {
        // Digits past the ninth are read but dropped, so nanos stays below one second. The loop
        // below fills up short fractions: ".5" gives 5, then eight zeros, 500000000.
        if (digits < 9) t.nanos = t.nanos * 10 + (c.s[0] - '0');
        ++digits;
        c.s.remove_prefix(1);
      }
      if (digits == 0) return std::nullopt;
      for (int i = digits; i < 9; ++i) t.nanos *= 10;
    }
  }
  if (!ReadZone(c, zone, &t) || !c.AtEnd()) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. February has 29 there, and the leap year test
  // then refuses day 29 in 1900 but not in 2000.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1]) return std::nullopt;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.month == 2 && t.day == 29 && !leap) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::optional<system_clock::time_point> ToTimePoint(const CivilTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  std::time_t secs;
  if (t.offset_seconds) {
    // timegm reads the fields as UTC; subtracting the offset corrects that: 12:00 at +03:30 is
    // 08:30 UTC.
    secs = timegm(&tm) - *t.offset_seconds;
  } else {
    // -1 lets mktime work out whether daylight saving time applies. Its failure value is also the
    // second before 1970 began, so that one instant is given up.
    tm.tm_isdst = -1;
    secs = mktime(&tm);
    if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  }
  // The clock counts nanoseconds in 64 bits, so it holds about 292 years either side of 1970. A year
  // outside that (a camera whose clock says 2300) is no time this computer can compare with.
  using std::chrono::seconds;
  // The ends are pulled in by a second so that the nanoseconds added below still fit, and the test
  // comes before the conversion, which would overflow outside them.
  static constexpr seconds kEarliest =
      std::chrono::duration_cast<seconds>(system_clock::time_point::min().time_since_epoch()) + seconds(1);
  static constexpr seconds kLatest =
      std::chrono::duration_cast<seconds>(system_clock::time_point::max().time_since_epoch()) - seconds(1);
  if (secs < kEarliest.count() || secs > kLatest.count()) return std::nullopt;
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(seconds(secs) + std::chrono::nanoseconds(t.nanos)));
}

}  // namespace

std::optional<system_clock::time_point> ParseCameraTime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Each form must match the whole text. "T10:20+03:30" after the date fits the second,
  // "T10:20:30+0330" the third, and a time without a zone needs its seconds to fit the last.
  std::optional<CivilTime> t = ReadForm(text, true, ZoneForm::kColon);
  if (!t) t = ReadForm(text, false, ZoneForm::kColon);
  if (!t) t = ReadForm(text, true, ZoneForm::kNoColon);
  if (!t) t = ReadForm(text, true, ZoneForm::kNone);
  if (!t) return std::nullopt;
  return ToTimePoint(*t);
}

std::string ScalarString(const json::value* v) {
  if (!v) return {};
  if (const json::string* s = v->if_string()) return std::string(TrimSpace(std::string_view(*s)));
  // A plate sent as the number 12345 becomes "12345". Booleans, nulls, objects and arrays fall
  // through to an empty string, which callers treat as absent.
  if (v->is_number()) {
    double d = v->to_number<double>();
    if (!std::isfinite(d)) return {};
    return base::PlainNotation(base::Shortest(d));
  }
  return {};
}

namespace {

std::optional<double> Percentage(double v) {
  if (!std::isfinite(v) || v < 0 || v > 10000) return std::nullopt;
  // Values up to 1 count as fractions and values above 100 as hundredths of a percent: 0.87, 87
  // and 8700 all give 87, and exactly 1 gives 100.
  if (v <= 1) return v * 100;
  if (v > 100) return v / 100;
  return v;
}

}  // namespace

std::optional<double> ParseConfidence(std::string_view text) {
  std::string_view t = TrimSpace(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars takes a minus sign but no plus, so the sign is read by hand, and this test stops
  // "+-5" from slipping through with a second sign.
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  // The whole text has to be a number, so "87%" gives none. from_chars also accepts "inf" and
  // "nan", which Percentage turns down.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return Percentage(negative ? -v : v);
}

std::optional<double> ParseConfidence(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return Percentage(v->to_number<double>());
  if (const json::string* s = v->if_string()) return ParseConfidence(std::string_view(*s));
  return std::nullopt;
}

std::optional<LetterReplacer> LetterReplacer::Make(const std::map<std::string, std::string>& letter_map) {
  LetterReplacer r;
  // An empty key would match everywhere without moving Replace forward, so its loop would not end.
  for (const auto& [key, value] : letter_map)
    if (!key.empty()) r.pairs_.emplace_back(key, value);
  if (r.pairs_.empty()) return std::nullopt;
  std::sort(r.pairs_.begin(), r.pairs_.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });
  return r;
}

std::string LetterReplacer::Replace(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    bool matched = false;
    for (const auto& [key, value] : pairs_) {
      // The longest key that fits wins, as Make sorted them, and replaced text is not looked at
      // again: with A to B and B to C, "A" gives "B".
      if (rest.starts_with(key)) {
        out += value;
        i += key.size();
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

CleanedPlate CleanPlate(std::string_view text, const LetterReplacer* letters) {
  CleanedPlate c;
  c.text = letters ? letters->Replace(text) : std::string(text);
  std::string_view s = c.text;
  while (!s.empty() && !c.has_digit) {
    base::DecodedRune d = base::DecodeRune(s);
    s.remove_prefix(d.width);
    // Digits of other scripts count, such as Persian ones, and stay in the text as they are. No
    // decimal digit lies between '9' and 0xFF, so the library is asked only above that.
    if (d.rune >= U'0' && d.rune <= U'9') {
      c.has_digit = true;
    } else if (d.rune > 0xFF && d.width > 1 &&
               u_charType(static_cast<UChar32>(d.rune)) == U_DECIMAL_DIGIT_NUMBER) {
      c.has_digit = true;
    }
  }
  return c;
}

}  // namespace kesto::plate
