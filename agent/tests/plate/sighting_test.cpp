/*
 * Checks how a plate, its confidence, the camera's name and the time are read from JSON, XML and
 * form bodies, following the rules of each vendor. Whole extractions are tested first, then the
 * pieces they rest on: key search, time, confidence, scalar text and the cleaning of plate text. A
 * fixed receive time runs through the sighting tests, since a camera's own time counts only when
 * it lies close to it. Times without a zone are read in the local one, so a global environment
 * sets UTC before the first test runs.
 */
#include "plate/sighting.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdlib>

#include "plate/xml.h"
#include "support/test_support.h"

namespace kesto::plate {
namespace {

using kesto::testing::PrintTo;

namespace json = boost::json;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2026-11-18T10:20:30Z
base::Timestamp Received() {
  // The one-hour monotonic part is arbitrary but not zero, so a test can tell that it was carried
  // over and not left at its default.
  return {system_clock::time_point(std::chrono::seconds(1794997230)),
          std::chrono::steady_clock::time_point(1h)};
}

// The cases fill these fields by position, so a new field belongs at the end or every row must
// change.
struct ExtractCase {
  std::string name;
  std::string vendor;
  std::string json;  // empty: no object
  std::string xml;   // empty: no tree
  Form form;
  // Tells a request without a form from one whose form is empty; the form is passed only when this
  // is true.
  bool use_form = false;
  std::optional<std::string> raw;  // none: no sighting
  std::optional<double> confidence;
  std::string camera;
};

class ExtractTest : public ::testing::TestWithParam<ExtractCase> {};

// Sources a case leaves empty are passed as null pointers, so each row also shows which sources a
// vendor reads. A row without raw expects no sighting at all, and the remaining fields are then
// not compared.
TEST_P(ExtractTest, FindsTheVendorsPlate) {
  const ExtractCase& c = GetParam();
  std::optional<json::object> obj;
  if (!c.json.empty()) obj = json::parse(c.json).as_object();
  std::optional<XmlNode> tree;
  if (!c.xml.empty()) {
    auto parsed = ParseXml(c.xml);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    tree = *parsed;
  }
  auto got = Extract(c.vendor, obj ? &*obj : nullptr, tree ? &*tree : nullptr, c.use_form ? &c.form : nullptr,
                     Received());
  // Stops on a mismatch, because the lines below dereference both optionals.
  ASSERT_EQ(got.has_value(), c.raw.has_value());
  if (!got) return;
  EXPECT_EQ(got->raw, *c.raw);
  EXPECT_EQ(got->confidence, c.confidence);
  EXPECT_EQ(got->camera, c.camera);
  // No case carries a camera time, so the receive time must come through unchanged.
  EXPECT_EQ(got->at.wall, Received().wall);
}

// A blank licensePlate yields no sighting, even though the elements beside it hold digits: they
// are not a fallback for this vendor.
const char kHikEmpty[] =
    "<EventNotificationAlert><ANPR><licensePlate> </licensePlate></ANPR><plate>12</plate>"
    "<plateNumber>13</plateNumber></EventNotificationAlert>";
// The address and the channel are joined with "#" to name the camera, and the fraction 0.8 becomes
// 80.
const char kHikPlateInfo[] =
    "<Alert><ipAddress>10.0.0.5</ipAddress><channelID>2</channelID>"
    "<PlateInfo><plate>55A12</plate><confidence>0.8</confidence></PlateInfo></Alert>";
// The "93%" beside the plate cannot be read as a number, and the 50 further out is not used in its
// place. Without an address the channel alone names the camera.
const char kHikChannelOnly[] =
    "<Alert><channelID>2</channelID><ANPR><licensePlate>77B1</licensePlate>"
    "<confidenceLevel>93%</confidenceLevel></ANPR><confidenceLevel>50</confidenceLevel></Alert>";
// The plate element is found at any depth. With an address but no channel, the camera name has no
// "#".
const char kHikAnywhere[] =
    "<a><b><c><licensePlate>9X9</licensePlate></c></b><ipAddress>1.2.3.4</ipAddress></a>";

// Order decides several rows. In generic_key_order "number" wins over "license_plate" although it
// comes later in the body, so the reader's key order counts and not the document's. In
// dahua_search_sorted_members "a" is searched before "b", which gives plate "1"; the confidence 10
// belongs to the other plate, so the top-level 70 is taken. For "auto", a generic key beats the
// Dahua one. A blank plate is passed over and the search goes on, as in
// dahua_empty_plate_numbers_skipped.
INSTANTIATE_TEST_SUITE_P(
    Vendors, ExtractTest,
    ::testing::ValuesIn(std::vector<ExtractCase>{
        {"auto_number_plate_fraction_confidence",
         "auto",
         R"({"plate":12345678,"confidence":0.9,"camera":"gate"})",
         "",
         {},
         false,
         "12345678",
         90,
         "gate"},
        {"auto_skips_empty_key_and_trims",
         "auto",
         R"({"plate":"","plateNumber":"  12B345  "})",
         "",
         {},
         false,
         "12B345",
         std::nullopt,
         ""},
        {"auto_hikvision_empty_plates_read_nothing_else",
         "auto",
         "",
         kHikEmpty,
         {},
         false,
         std::nullopt,
         std::nullopt,
         ""},
        {"hikvision_plate_info_and_camera",
         "hikvision",
         "",
         kHikPlateInfo,
         {},
         false,
         "55A12",
         80,
         "10.0.0.5#2"},
        {"hikvision_channel_only_unusable_confidence",
         "auto",
         "",
         kHikChannelOnly,
         {},
         false,
         "77B1",
         std::nullopt,
         "2"},
        {"hikvision_license_plate_anywhere",
         "hikvision",
         "",
         kHikAnywhere,
         {},
         false,
         "9X9",
         std::nullopt,
         "1.2.3.4"},
        {"hikvision_reads_no_json",
         "hikvision",
         R"({"plate":"1"})",
         "",
         {},
         false,
         std::nullopt,
         std::nullopt,
         ""},
        {"milesight_ignores_license_plate",
         "milesight",
         R"({"licensePlate":"11"})",
         "",
         {},
         false,
         std::nullopt,
         std::nullopt,
         ""},
        {"generic_reads_license_plate",
         "generic",
         R"({"licensePlate":"11","confidence":"55"})",
         "",
         {},
         false,
         "11",
         55,
         ""},
        {"generic_top_level_only",
         "generic",
         R"({"data":{"plate":"11"}})",
         "",
         {},
         false,
         std::nullopt,
         std::nullopt,
         ""},
        {"keys_are_case_sensitive",
         "generic",
         R"({"Plate":"11"})",
         "",
         {},
         false,
         std::nullopt,
         std::nullopt,
         ""},
        {"generic_key_order",
         "generic",
         R"({"license_plate":"5","number":"4"})",
         "",
         {},
         false,
         "4",
         std::nullopt,
         ""},
        {"form_fields",
         "auto",
         "",
         "",
         {{"plate", "12\u062834567"}, {"camera", "in"}, {"confidence", "9300"}},
         true,
         "12\u062834567",
         93,
         "in"},
        {"dahua_reads_no_form",
         "dahua",
         "",
         "",
         {{"plate", "1"}, {"PlateNumber", "2"}},
         true,
         std::nullopt,
         std::nullopt,
         ""},
        {"dahua_picture_plate",
         "dahua",
         R"({"Picture":{"Plate":{"PlateNumber":"DH123","Confidence":87},"Confidence":20}})",
         "",
         {},
         false,
         "DH123",
         87,
         ""},
        {"dahua_confidence_from_picture",
         "dahua",
         R"({"Picture":{"Plate":{"PlateNumber":"DH1"},"Confidence":60}})",
         "",
         {},
         false,
         "DH1",
         60,
         ""},
        {"dahua_plate_number_on_picture_confidence_from_top",
         "dahua",
         R"({"Picture":{"PlateNumber":"DH2"},"Confidence":0.5})",
         "",
         {},
         false,
         "DH2",
         50,
         ""},
        {"dahua_search_sorted_members",
         "dahua",
         R"({"b":{"PlateNumber":"2","Confidence":10},"a":[{"PlateNumber":"1"}],"Confidence":70})",
         "",
         {},
         false,
         "1",
         70,
         ""},
        {"dahua_empty_plate_numbers_skipped",
         "dahua",
         R"({"Picture":{"Plate":{"PlateNumber":" "}},"z":{"PlateNumber":"3"}})",
         "",
         {},
         false,
         "3",
         std::nullopt,
         ""},
        {"auto_prefers_generic_over_dahua",
         "auto",
         R"({"PlateNumber":"D","number":"G"})",
         "",
         {},
         false,
         "G",
         std::nullopt,
         ""},
        {"unknown_vendor_finds_nothing",
         "axis",
         R"({"plate":"1"})",
         "",
         {},
         false,
         std::nullopt,
         std::nullopt,
         ""},
    }),
    [](const auto& row) { return row.param.name; });

// The holder is the object with the key itself, and enclosing is the next object further out. The
// arrays between them are skipped: for the plate "7" that is the object with "x", not the
// outermost one with "list".
TEST(FindKeyTest, ArraysKeepTheirEnclosingObject) {
  json::value v = json::parse(R"({"list":[[{"x":{"PlateNumber":"7"}}]],"a":1})");
  auto hit = FindKey(v, nullptr, "PlateNumber");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(ScalarString(hit->holder->if_contains("PlateNumber")), "7");
  ASSERT_NE(hit->enclosing, nullptr);
  EXPECT_TRUE(hit->enclosing->contains("x"));
  // The parsed value is a temporary that ends with this statement, so only the null enclosing
  // pointer is looked at afterwards and the holder is not followed. It is null because the search
  // began with none.
  auto top = FindKey(json::parse(R"({"PlateNumber":"1"})"), nullptr, "PlateNumber");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->enclosing, nullptr);
}

// The real notification a camera sent: its clock is years off, so the receive time stands.
TEST(HikvisionFixtureTest, ReadsTheRealEventNotification) {
  std::string xml = testing::ReadFile(testing::Fixture("hikvision-anpr-plate-detected.xml"));
  // Stops here on an empty fixture, so that it does not show up as a parser error.
  ASSERT_FALSE(xml.empty());
  auto tree = ParseXml(xml);
  ASSERT_TRUE(tree.has_value()) << tree.error().message;
  auto s = HikvisionSighting(*tree, Received());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->raw, "KH35192");
  EXPECT_EQ(s->confidence, 100);
  EXPECT_EQ(s->camera, "10.2.124.188#1");
  EXPECT_EQ(s->at.wall, Received().wall);
}

struct TimeCase {
  std::string name;
  std::string text;
  // Milliseconds since 1970 in UTC, negative before it.
  std::optional<std::int64_t> unix_ms;  // none: not read
};

class CameraTimeTest : public ::testing::TestWithParam<TimeCase> {};

// An offset is subtracted to reach UTC: 14:05:09.25+03:30 is 10:35:09.25Z, hence the 12600000 ms
// taken off. The one-digit hour 4 lies ten hours before 14, which is 36000000 ms. Text in another
// form, a date that does not exist, or a time beyond what the clock can hold gives no value, not a
// clamped one.
TEST_P(CameraTimeTest, ReadsTheFourForms) {
  auto got = ParseCameraTime(GetParam().text);
  ASSERT_EQ(got.has_value(), GetParam().unix_ms.has_value());
  if (got) {
    // The cast drops what is finer than a millisecond, so the fraction 1234567891 with its ten
    // digits compares as 123.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(got->time_since_epoch()).count(),
              *GetParam().unix_ms);
  }
}

// 2025-03-01T14:05:09Z is 1740837909 s.
INSTANTIATE_TEST_SUITE_P(
    Forms, CameraTimeTest,
    ::testing::ValuesIn(std::vector<TimeCase>{
        {"rfc3339_fraction_offset", "2025-03-01T14:05:09.25+03:30", 1740837909250 - 12600000},
        {"comma_fraction_beyond_nine_digits", "2025-03-01T14:05:09,1234567891Z", 1740837909123},
        {"no_seconds", "2025-03-01T14:05+03:30", 1740837900000 - 12600000},
        {"zone_without_colon", "2025-03-01T14:05:09+0330", 1740837909000 - 12600000},
        {"zone_z_one_digit_hour", "2025-03-01T4:05:09Z", 1740837909000 - 36000000},
        {"local_time", "2025-03-01T14:05:09", 1740837909000},
        {"blank_for_t", "2025-03-01 14:05:09Z", std::nullopt},
        {"zone_name", "2025-03-01T14:05:09 UTC", std::nullopt},
        {"no_seconds_needs_zone", "2025-03-01T14:05", std::nullopt},
        {"no_seconds_no_fraction", "2025-03-01T14:05.5Z", std::nullopt},
        {"day_out_of_range", "2025-02-29T14:05:09Z", std::nullopt},
        {"empty", "", std::nullopt},
        // The clock holds nanoseconds in 64 bits: 1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z.
        {"last_second_the_clock_holds", "2262-04-11T23:47:15.999Z", 9223372035999},
        {"first_second_the_clock_holds", "1677-09-21T00:12:45Z", -9223372035000},
        {"after_2262", "2262-04-11T23:47:17Z", std::nullopt},
        {"year_9999", "9999-12-31T23:59:59+14:00", std::nullopt},
        {"local_year_9999", "9999-12-31T23:59:59", std::nullopt},
        {"before_1678", "1600-01-01T00:00:00Z", std::nullopt},
    }),
    [](const auto& row) { return row.param.name; });

// The local form is read in this computer's zone; fix the zone so the case above means UTC.
class UtcZone : public ::testing::Environment {
 public:
  // The test framework calls this once before the first test. tzset makes the C library take up
  // the changed TZ.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// The call has to happen before the tests start, and initializing a constant at namespace level
// does that without a main function here. The framework takes ownership of the environment, so it
// must not be deleted.
const auto* const kUtcZone = ::testing::AddGlobalTestEnvironment(new UtcZone);

struct WindowCase {
  std::string name;
  std::chrono::seconds offset;
  // True if the camera's time is expected in the sighting, false if the receive time is.
  bool used;
};

class CameraWindowTest : public ::testing::TestWithParam<WindowCase> {};

// Both ends of the window belong to it. With a receive time of 10:20:30, a camera time of 10:10:30
// is 600 s early and is used, while 10:10:29 is refused and the receive time stands.
TEST_P(CameraWindowTest, BelievesCameraTimeOnlyNearReceiveTime) {
  const auto camera = Received().wall + GetParam().offset;
  const std::time_t secs = system_clock::to_time_t(camera);
  std::tm tm{};
  // Formatted in UTC to match the literal Z below, so the result does not depend on the local
  // zone.
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  auto tree = ParseXml(std::string("<a><licensePlate>1</licensePlate><dateTime>") + text + "</dateTime></a>");
  ASSERT_TRUE(tree.has_value());
  auto s = HikvisionSighting(*tree, Received());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->at.wall, GetParam().used ? camera : Received().wall);
  // The monotonic part comes from the receive time in both outcomes, even when the camera's wall
  // time is used.
  EXPECT_EQ(s->at.mono, Received().mono);
}

INSTANTIATE_TEST_SUITE_P(Window, CameraWindowTest,
                         ::testing::ValuesIn(std::vector<WindowCase>{
                             {"before_600", -600s, true},
                             {"after_600", 600s, true},
                             {"before_601", -601s, false},
                             {"after_601", 601s, false},
                         }),
                         [](const auto& row) { return row.param.name; });

// A camera clock centuries off, inside or outside what the system clock holds, is not believed and
// must not overflow on the way (the sanitizer build stops at the first signed overflow).
struct FarTimeCase {
  std::string name;
  std::string text;
};

class FarCameraTimeTest : public ::testing::TestWithParam<FarTimeCase> {};

// The year 1700 fits the clock, but its distance to the receive time is about 326 years and a
// signed 64-bit count of nanoseconds holds only about 292. Plain subtraction would overflow, so
// the range has to be settled in another way.
TEST_P(FarCameraTimeTest, GivesTheReceiveTime) {
  auto tree = ParseXml("<a><licensePlate>1</licensePlate><dateTime>" + GetParam().text + "</dateTime></a>");
  ASSERT_TRUE(tree.has_value());
  auto s = HikvisionSighting(*tree, Received());
  // An unusable time must not cost the sighting; only the time is replaced.
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->at.wall, Received().wall);
}

// The last row also crosses a year boundary: its offset of -14:00 adds 14 hours, which moves the
// time in UTC into the year 10000.
INSTANTIATE_TEST_SUITE_P(Far, FarCameraTimeTest,
                         ::testing::ValuesIn(std::vector<FarTimeCase>{
                             {"year_1700", "1700-01-01T00:00:00Z"},
                             {"first_second_the_clock_holds", "1677-09-21T00:12:45Z"},
                             {"last_second_the_clock_holds", "2262-04-11T23:47:15Z"},
                             {"year_2263", "2263-01-01T00:00:00Z"},
                             {"year_9999", "9999-12-31T23:59:59.999999999-14:00"},
                         }),
                         [](const auto& row) { return row.param.name; });

struct ConfidenceCase {
  std::string name;
  std::string json;  // a JSON value
  std::optional<double> want;
};

class ConfidenceTest : public ::testing::TestWithParam<ConfidenceCase> {};

// The size of the number picks its scale. From 0 to 1 it is a fraction, so 1 means 100 percent;
// above 1 and up to 100 it is a percentage already; above 100 and up to 10000 it counts
// hundredths, so 9300 gives 93 and 100.5 gives 1.005. Negative or larger numbers give no value.
TEST_P(ConfidenceTest, GivesAPercentage) {
  json::value v = json::parse(GetParam().json);
  EXPECT_EQ(ParseConfidence(&v), GetParam().want);
}

// Text follows the same scale after blanks are trimmed, so " 0.5 " gives 50 and "9.3e1" gives 93.
// It must be a finite number and nothing else, which rules out "93%", "Inf" and "NaN".
INSTANTIATE_TEST_SUITE_P(Values, ConfidenceTest,
                         ::testing::ValuesIn(std::vector<ConfidenceCase>{
                             {"fraction", "0.93", 93},
                             {"one_is_a_fraction", "1", 100},
                             {"zero", "0", 0},
                             {"percent", "55", 55},
                             {"hundredths", "9300", 93},
                             {"top_of_range", "10000", 100},
                             {"just_over_100", "100.5", 1.005},
                             {"over_range", "10001", std::nullopt},
                             {"negative", "-0.1", std::nullopt},
                             {"text_with_blanks", "\" 0.5 \"", 50},
                             {"text_with_percent_sign", "\"93%\"", std::nullopt},
                             {"text_exponent", "\"9.3e1\"", 93},
                             {"text_infinity", "\"Inf\"", std::nullopt},
                             {"text_nan", "\"NaN\"", std::nullopt},
                             {"empty_text", "\"\"", std::nullopt},
                             {"bool", "true", std::nullopt},
                             {"null", "null", std::nullopt},
                         }),
                         [](const auto& row) { return row.param.name; });

// A number sent in place of text must come out as its digits, never with an exponent, so 1e21 is
// written as a 1 and 21 zeros. A null pointer, a boolean, an object or an array gives empty text,
// so a caller sees a missing key and an unusable value alike.
TEST(ScalarStringTest, NumbersInShortestPlainForm) {
  EXPECT_EQ(ScalarString(nullptr), "");
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{{"12345678", "12345678"},
                                                                          {"1.5", "1.5"},
                                                                          {"1e21", "1000000000000000000000"},
                                                                          {"\" a b \"", "a b"},
                                                                          {"true", ""},
                                                                          {"null", ""},
                                                                          {"{}", ""},
                                                                          {"[1]", ""},
                                                                          {"-0.25", "-0.25"}}) {
    json::value v = json::parse(in);
    EXPECT_EQ(ScalarString(&v), want) << in;
  }
}

struct CleanCase {
  std::string name;
  std::map<std::string, std::string> letter_map;
  std::string text;
  std::string want;
  // Expected to be true if the text has a decimal digit of some script, not only 0 to 9.
  bool has_digit;
};

class CleanPlateTest : public ::testing::TestWithParam<CleanCase> {};

// The replacer is optional: without one, a null pointer is passed and the text must come back as
// it was. It is kept in a local because CleanPlate gets only its address.
TEST_P(CleanPlateTest, MapsLettersAndFindsDigits) {
  auto letters = LetterReplacer::Make(GetParam().letter_map);
  CleanedPlate got = CleanPlate(GetParam().text, letters ? &*letters : nullptr);
  EXPECT_EQ(got.text, GetParam().want);
  EXPECT_EQ(got.has_digit, GetParam().has_digit);
}

// Replacement is a single pass from left to right that prefers the longest key. Three U+0628 in a
// row become "X" for the first two and "B" for the third. With a to b and b to c, "ab" gives "bc"
// and not "cc", as replaced text is not looked at again. Blanks are kept, and bytes that are not
// valid UTF-8 pass through unchanged. Persian and Arabic-Indic digits count as digits, but
// superscript two does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, CleanPlateTest,
    ::testing::ValuesIn(std::vector<CleanCase>{
        {"longest_key_wins", {{"\u0628", "B"}, {"\u0628\u0628", "X"}}, "\u0628\u0628\u0628", "XB", false},
        {"replacement_not_rescanned", {{"A", ""}, {"B", "b"}}, "ABA", "b", false},
        {"replaced_text_not_scanned_again", {{"a", "b"}, {"b", "c"}}, "ab", "bc", false},
        {"empty_key_ignored", {{"", "z"}}, "12", "12", true},
        {"no_map", {}, " 12 \u0628 ", " 12 \u0628 ", true},
        {"arabic_letters_to_persian",
         {{"\u064A", "\u06CC"}, {"\u0643", "\u06A9"}},
         "12\u064A345\u0643",
         "12\u06CC345\u06A9",
         true},
        {"persian_digits_only", {}, "\u06F1\u06F2\u06F3", "\u06F1\u06F2\u06F3", true},
        {"arabic_indic_digit", {}, "\u0628\u0661", "\u0628\u0661", true},
        {"no_digit_placeholder", {}, "unknown", "unknown", false},
        {"superscript_two_is_no_decimal_digit", {}, "\u00B2", "\u00B2", false},
        {"invalid_bytes", {}, "\xff\xfe", "\xff\xfe", false},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kesto::plate
