/*
 * Checks the life of the configuration document: reading it over the defaults, validating it,
 * resolving its data folder, writing it back and clearing up after interrupted writes. Load and
 * Validate are driven by tables whose rows hold small functions, one to build the expected error
 * from the file's path or to change a valid document, another to inspect the result. Expected
 * messages are built from the shared texts with Sub and Joined, so a changed wording in those
 * texts needs no change here. Tests that touch files work in a TempDir of their own. Load also
 * validates, so a document meant to load must satisfy the validation rules too.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/texts.h"
#include "scale/profile.h"
#include "support/test_support.h"

namespace kesto::config {
namespace {

using kesto::testing::PrintTo;

using kesto::testing::ReadFile;
using kesto::testing::TempDir;
using kesto::testing::WriteFile;

// A message with its placeholders replaced in order by `args`.
std::string Sub(std::string_view text, std::initializer_list<std::string> args) {
  std::string out(text);
  std::size_t from = 0;
  for (const auto& a : args) {
    const std::size_t at = out.find('%', from);
    // Arguments beyond the last placeholder are dropped silently, and placeholders beyond the last
    // argument stay in the text.
    if (at == std::string::npos) break;
    // A placeholder is two characters long, the percent sign and the letter after it.
    out.replace(at, 2, a);
    // The search goes on behind the inserted text, so a percent sign inside an argument, such as a
    // path, is not taken for the next placeholder.
    from = at + a.size();
  }
  return out;
}

// Gives the form in which Validate reports several failures: one per line, with no newline at the
// end.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// The written form of the default document, key for key.
constexpr std::string_view kDefaultDocument = R"({
  "deviceName": "",
  "listen": "127.0.0.1:7790",
  "dataDir": "data",
  "scale": {
    "enabled": true,
    "name": "",
    "transport": "serial",
    "port": "",
    "baud": 9600,
    "dataBits": 8,
    "parity": "none",
    "stopBits": 1,
    "tcpAddr": "",
    "mode": "continuous",
    "demandCommandHex": "",
    "demandIntervalMs": 500,
    "profile": {
      "name": "generic_kg",
      "terminator": "\\r\\n",
      "frameRegex": "^\\s*(?P\u003cw\u003e[+-]?\\s*\\d+(?:\\.\\d+)?)\\s*(?i:kg)?\\s*$",
      "stableValue": "",
      "multiplier": 1,
      "decimals": 0,
      "stableCount": 5,
      "stableToleranceKg": 10,
      "stableWindowMs": 1500
    },
    "staleAfterMs": 2000
  },
  "plate": {
    "mode": "off",
    "listen": "0.0.0.0:7791",
    "token": "",
    "dedupSeconds": 20,
    "pollUrl": "",
    "pollIntervalMs": 1000,
    "plateField": "",
    "confidenceField": "",
    "cameraField": "",
    "vendor": "auto",
    "allowedIps": null,
    "captureSamples": 0,
    "letterMap": null
  }
}
)";

// ---- Load ----

struct LoadCase {
  // Used as the gtest name suffix, so it must be unique and free of spaces and punctuation other
  // than the underscore.
  std::string name;
  std::string content;
  // The exact failure, with {path} standing for the file's path; empty when loading succeeds.
  std::function<std::string(const std::string& path)> error;
  // Runs only after a successful load, and may be null when success itself is all the row asks
  // for.
  std::function<void(const Config&)> check;
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, LoadsOrRefuses) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, c.content);
  auto r = Load(path);
  // A set error function marks the row as a refusal, and the whole message must match, not just a
  // part of it.
  if (c.error) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error(path.string()));
    return;
  }
  ASSERT_TRUE(r) << r.error().message;
  // Load records the folder of the file, which relative data folders are later resolved against.
  EXPECT_EQ(r->baseDir, dir.path().string());
  if (c.check) c.check(*r);
}

// With the scale disabled no serial port is demanded, so these members are enough for a document
// that passes validation.
constexpr const char* kQuiet = R"("scale":{"enabled":false},"plate":{"mode":"off"})";

// The extra text goes in just before the closing brace, so when it is not empty it has to begin
// with a comma.
std::string Quiet(const std::string& more = "") { return "{" + std::string(kQuiet) + more + "}"; }

// The document is laid over the defaults member by member, so {} and null both end up as the
// default document and fail only on its missing serial port. Reading stops after the first JSON
// value, whatever follows it. When two keys differ only in letter case, the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoadTest,
    ::testing::ValuesIn(std::vector<LoadCase>{
        {"empty_object_fails_on_serial_port_alone", "{}",
         [](const std::string&) { return std::string(texts::kSerialPortRequired); }, nullptr},
        {"null_document_is_the_defaults", "null",
         [](const std::string&) { return std::string(texts::kSerialPortRequired); }, nullptr},
        {"quiet_document_loads_defaults", Quiet(), nullptr,
         [](const Config& c) {
           // The expected value starts from Default, so the row keeps holding when a default
           // changes. baseDir comes from the temporary path and is copied over to leave it out of
           // the comparison.
           Config want = Default();
           want.scale.enabled = false;
           want.baseDir = c.baseDir;
           EXPECT_EQ(c, want);
         }},
        {"values_replace_defaults",
         R"({"deviceName":"kesto-1","listen":"[::1]:7800","dataDir":"/var/lib/k",
             "scale":{"transport":"tcp","tcpAddr":"10.0.0.5:4001","baud":19200,"mode":"demand",
                      "demandCommandHex":"05","demandIntervalMs":250,"staleAfterMs":3000},
             "plate":{"mode":"push","token":"0123456789abcdef","allowedIps":["192.0.2.0/24"],
                      "letterMap":{"b":"2","a":"1"},"captureSamples":5,"vendor":""}})",
         nullptr,
         [](const Config& c) {
           EXPECT_EQ(c.deviceName, "kesto-1");
           EXPECT_EQ(c.listen, "[::1]:7800");
           EXPECT_EQ(c.scale.transport, "tcp");
           EXPECT_EQ(c.scale.baud, 19200);
           // Not in the document: a scale object that is given in part keeps the defaults of its
           // other members.
           EXPECT_EQ(c.scale.dataBits, 8);
           EXPECT_EQ(c.scale.demandIntervalMs, 250);
           EXPECT_EQ(c.scale.staleAfterMs, 3000);
           EXPECT_EQ(c.scale.profile, scale::GenericKGProfile());
           EXPECT_EQ(c.plate.allowedIps, std::vector<std::string>{"192.0.2.0/24"});
           // Compared as a sorted map, so the order b, a in the document makes no difference.
           EXPECT_EQ(c.plate.letterMap, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
           EXPECT_EQ(c.plate.captureSamples, 5);
           EXPECT_EQ(c.plate.dedupSeconds, 20);
         }},
        {"keys_ignore_letter_case", R"({"SCALE":{"Enabled":false},"Plate":{"MODE":"off"},"devicename":"x"})",
         nullptr,
         [](const Config& c) {
           EXPECT_FALSE(c.scale.enabled);
           EXPECT_EQ(c.deviceName, "x");
         }},
        {"only_first_value_read", Quiet() + "\n{\"deviceName\":\"second\"} trailing", nullptr,
         [](const Config& c) { EXPECT_EQ(c.deviceName, ""); }},
        {"letter_map_takes_any_key", R"({"scale":{"enabled":false},"plate":{"letterMap":{"foo":"x"}}})",
         nullptr, [](const Config& c) { EXPECT_EQ(c.plate.letterMap->at("foo"), "x"); }},
        {"profile_naming_preset_loads_preset",
         R"({"scale":{"enabled":false,"profile":{"name":"stx_fixed"}}})", nullptr,
         [](const Config& c) { EXPECT_EQ(c.scale.profile, scale::Presets().at("stx_fixed")); }},
        {"later_key_in_other_case_wins", R"({"scale":{"enabled":true},"SCALE":{"enabled":false}})", nullptr,
         [](const Config& c) { EXPECT_FALSE(c.scale.enabled); }},
        {"profile_preset_with_change",
         R"({"scale":{"enabled":false,"profile":{"name":"generic_ton","decimals":1}}})", nullptr,
         [](const Config& c) {
           // A preset's name selects the base and the other members are laid over it, so only
           // decimals differs from generic_ton.
           scale::Profile want = scale::Presets().at("generic_ton");
           want.decimals = 1;
           EXPECT_EQ(c.scale.profile, want);
         }},
        {"profile_null_keeps_generic_kg", R"({"scale":{"enabled":false,"profile":null}})", nullptr,
         [](const Config& c) { EXPECT_EQ(c.scale.profile, scale::GenericKGProfile()); }},
        {"profile_own_field_over_generic_kg", R"({"scale":{"enabled":false,"profile":{"stableCount":3}}})",
         nullptr,
         [](const Config& c) {
           // Without a name the base is generic_kg, as it is for a missing or null profile.
           scale::Profile want = scale::GenericKGProfile();
           want.stableCount = 3;
           EXPECT_EQ(c.scale.profile, want);
         }},
        {"unknown_key_in_plate", R"({"plate":{"mode":"off","fooBar":1}})",
         [](const std::string& p) {
           // An unknown key is reported by its own name in quotes, without the path to it, unlike
           // a wrong type, which is reported with its full dotted path.
           return Sub(texts::kUnknownKey, {p, "\"fooBar\""});
         },
         nullptr},
        {"unknown_key_at_top", R"({"deviceName":"x","extra":true})",
         [](const std::string& p) {
           return Sub(texts::kUnknownKey, {p, "\"extra\""});
         },
         nullptr},
        {"unknown_key_in_profile", R"({"scale":{"profile":{"name":"stx_fixed","foo":1}}})",
         [](const std::string& p) {
           return Sub(texts::kUnknownKey, {p, "\"foo\""});
         },
         nullptr},
        {"unknown_key_quoted_with_escapes", "{\"a\\tb\":1}",
         [](const std::string& p) {
           // The key holds a real tab once the JSON is decoded; the message escapes it again, so
           // control characters do not reach the output raw.
           return Sub(texts::kUnknownKey, {p, "\"a\\tb\""});
         },
         nullptr},
        {"wrong_type", R"({"scale":{"baud":"9600"}})",
         [](const std::string& p) {
           return Sub(texts::kInvalidFile,
                      {p, "json: cannot unmarshal string into field scale.baud of type int64"});
         },
         nullptr},
        {"wrong_type_in_profile", R"({"scale":{"profile":{"multiplier":"x"}}})",
         [](const std::string& p) {
           // The profile is read on top of a preset, but its errors still carry the path from the
           // top of the document.
           return Sub(
               texts::kInvalidFile,
               {p, "json: cannot unmarshal string into field scale.profile.multiplier of type float64"});
         },
         nullptr},
        {"fraction_for_integer", R"({"plate":{"captureSamples":1.5}})",
         [](const std::string& p) {
           // A fraction is refused rather than rounded, and the message repeats the number.
           return Sub(texts::kInvalidFile,
                      {p, "json: cannot unmarshal number 1.5 into field plate.captureSamples of type int64"});
         },
         nullptr},
        {"not_an_object", "[]",
         [](const std::string& p) {
           return Sub(texts::kInvalidFile, {p, "json: cannot unmarshal array into value of type object"});
         },
         nullptr},
        {"bad_json", R"({"scale":)",
         [](const std::string& p) {
           // The text {"scale": is 9 bytes long, so the offset points just past the end of the
           // input.
           return Sub(texts::kInvalidFile, {p, "json: incomplete JSON at offset 9"});
         },
         nullptr},
        {"empty_file", "",
         [](const std::string& p) {
           return Sub(texts::kInvalidFile, {p, "json: unexpected end of input: the document is empty"});
         },
         nullptr},
        {"validation_error_unchanged",
         R"({"listen":"0.0.0.0:7790","scale":{"enabled":false},"plate":{"mode":"off","captureSamples":51}})",
         [](const std::string&) {
           // Validation failures pass through as they are, without the file's path or the
           // invalid-file text around them.
           return Joined({std::string(texts::kListenNotLoopback), std::string(texts::kCaptureSamplesRange)});
         },
         nullptr},
    }),
    [](const auto& row) { return row.param.name; });

TEST(Load, ReadFailuresNameThePath) {
  TempDir dir;
  const auto missing = dir / "missing.json";
  auto r = Load(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, Sub(texts::kReadFailed, {missing.string(), "No such file or directory"}));
  // The folder itself is passed as the file, so the failure is of another kind than a missing name
  // and must carry its own system message.
  auto d = Load(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, Sub(texts::kReadFailed, {dir.path().string(), "Is a directory"}));
}

// Keys differing in letter case beyond ASCII match too: the long s and the Kelvin sign fold to s and k.
TEST(Load, KeysMatchUnderUnicodeCaseFolding) {
  TempDir dir;
  // A key that did not match would be refused as unknown, and push mode without a token or
  // addresses fails validation, so a successful load already shows that both keys were recognised.
  WriteFile(dir / "c.json",
            "{\"\u017fcale\":{\"enabled\":false},"
            "\"plate\":{\"mode\":\"push\",\"to\u212aen\":\"0123456789abcdef\"}}");
  auto r = Load(dir / "c.json");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->scale.enabled);
  EXPECT_EQ(r->plate.token, "0123456789abcdef");
}

TEST(Load, BareFileNameHasCurrentFolderAsBase) {
  TempDir dir;
  WriteFile(dir / "c.json", Quiet());
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto r = Load("c.json");
  // The old folder is restored before any ASSERT, because a failing ASSERT leaves the test at once
  // and later tests would run in the wrong folder.
  std::filesystem::current_path(old);
  ASSERT_TRUE(r) << r.error().message;
  // A bare name has no parent folder, and an empty baseDir would mean that there is no base at
  // all, so the current folder is written as a dot.
  EXPECT_EQ(r->baseDir, ".");
  EXPECT_EQ(r->ResolvedDataDir(), std::filesystem::path("data"));
}

// ---- Validate ----

// A document that passes: the scale on COM1, the plate off.
Config Valid() {
  Config c = Default();
  // The port is the only thing the default document lacks, so each failure in a row below comes
  // from the row's own change.
  c.scale.port = "COM1";
  return c;
}

struct ValidateCase {
  std::string name;
  // Applied to a fresh Valid() document for each row, so rows cannot influence one another.
  std::function<void(Config&)> change;
  std::vector<std::string> want;  // the failures in order; empty when the document passes
};

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, CollectsFailuresInOrder) {
  Config c = Valid();
  GetParam().change(c);
  auto r = c.Validate();
  if (GetParam().want.empty()) {
    EXPECT_TRUE(r) << r.error().message;
  } else {
    ASSERT_FALSE(r);
    // The comparison covers the joined text, so the order of the failures and their number are
    // fixed along with the wording.
    EXPECT_EQ(r.error().message, Joined(GetParam().want));
  }
}

// Turns a text constant into the std::string the want lists hold.
std::string S(std::string_view t) { return std::string(t); }

// Carries two faults at once, so the profile's own message has to be passed on whole.
scale::Profile BadProfile() {
  scale::Profile p = scale::GenericKGProfile();
  p.multiplier = 0;
  p.stableCount = 0;
  return p;
}

// Asks the profile's validator for the text, so these rows check only that the message is taken
// over unchanged and in its place. The profile must stay invalid, since error() is read without a
// check.
std::string BadProfileMessage() { return scale::Validate(BadProfile()).error().message; }

// The failures come in a fixed order: listen address, transport, profile, scale mode with its
// demand settings, then the plate mode with its poll or push settings, and last the push checks
// that run in any mode. Limits are tested on both sides where they matter: demand interval 99 and
// 100, poll interval 199 and 200, capture samples 51 and 50.
INSTANTIATE_TEST_SUITE_P(
    Documents, ValidateTest,
    ::testing::ValuesIn(std::vector<ValidateCase>{
        {"valid", [](Config&) {}, {}},
        {"every_scale_and_poll_failure_in_order",
         [](Config& c) {
           c.listen = "0.0.0.0:7790";
           c.scale.transport = "usb";
           c.scale.profile = BadProfile();
           c.scale.mode = "demand";
           c.scale.demandIntervalMs = 99;
           // Spaces are dropped before the digits are paired, which leaves 050: three digits, not
           // a whole number of bytes.
           c.scale.demandCommandHex = "0 5 0";
           c.plate.mode = "poll";
           c.plate.pollUrl = "ftp://camera/x";
           c.plate.plateField = " ";
           c.plate.pollIntervalMs = 199;
           c.plate.vendor = "Hikvision";
           // Each bad entry yields its own message in list order, and the mapped range gets a
           // different text from the malformed address.
           c.plate.allowedIps = {{"::ffff:192.0.2.0/120", "192.0.2.300"}};
           c.plate.captureSamples = 51;
           // An empty key is a fault, while the valid pair beside it adds no message.
           c.plate.letterMap = {{{"", "x"}, {"a", "b"}}};
         },
         {S(texts::kListenNotLoopback), Sub(texts::kBadTransport, {"\"usb\""}), BadProfileMessage(),
          S(texts::kDemandIntervalTooSmall), S(texts::kDemandHexInvalid), S(texts::kPollUrlInvalid),
          S(texts::kPlateFieldRequired), S(texts::kPollIntervalTooSmall), Sub(texts::kBadVendor, {"\"Hikvision\""}),
          Sub(texts::kMappedPrefixRefused, {"\"::ffff:192.0.2.0/120\""}),
          Sub(texts::kBadAllowedIp, {"\"192.0.2.300\""}), S(texts::kCaptureSamplesRange),
          S(texts::kLetterMapEmptyKey)}},
        {"tcp_required_and_bad_mode_and_bad_plate_mode",
         [](Config& c) {
           c.scale.transport = "tcp";
           // Whitespace alone counts as a missing address, tabs included.
           c.scale.tcpAddr = " \t";
           c.scale.mode = "Demand";
           c.plate.mode = "Push";
         },
         {S(texts::kTcpAddrRequired), Sub(texts::kBadScaleMode, {"\"Demand\""}),
          Sub(texts::kBadPlateMode, {"\"Push\""})}},
        {"serial_port_blank", [](Config& c) { c.scale.port = "  "; }, {S(texts::kSerialPortRequired)}},
        {"transport_case_counts", [](Config& c) { c.scale.transport = "TCP"; },
         {Sub(texts::kBadTransport, {"\"TCP\""})}},
        {"transport_quoted_with_escapes", [](Config& c) { c.scale.transport = "a\"\n"; },
         {Sub(texts::kBadTransport, {"\"a\\\"\\n\""})}},
        {"tcp_with_address",
         [](Config& c) {
           c.scale.transport = "tcp";
           c.scale.tcpAddr = "10.0.0.5:4001";
         },
         {}},
        {"disabled_scale_not_examined",
         [](Config& c) {
           // The faults below would each be reported on an enabled scale; switched off, none of
           // them is looked at, so a half-configured scale can be kept.
           c.scale.enabled = false;
           c.scale.transport = "usb";
           c.scale.port = "";
           c.scale.profile = BadProfile();
           c.scale.mode = "sometimes";
         },
         {}},
        {"demand_hex_with_space",
         [](Config& c) {
           c.scale.mode = "demand";
           // Without the space this is 05, one whole byte, although neither group is one by
           // itself.
           c.scale.demandCommandHex = "0 5";
         },
         {}},
        {"demand_hex_upper_and_lower",
         [](Config& c) {
           c.scale.mode = "demand";
           c.scale.demandCommandHex = "Aa 0d";
           c.scale.demandIntervalMs = 100;
         },
         {}},
        {"demand_hex_not_hex",
         [](Config& c) {
           c.scale.mode = "demand";
           c.scale.demandCommandHex = "zz";
         },
         {S(texts::kDemandHexInvalid)}},
        {"demand_hex_tab_is_not_a_space",
         [](Config& c) {
           c.scale.mode = "demand";
           // Only spaces are taken out; the tab stays in the text and makes it invalid hex.
           c.scale.demandCommandHex = "05\t06";
         },
         {S(texts::kDemandHexInvalid)}},
        {"demand_hex_blank_and_interval",
         [](Config& c) {
           c.scale.mode = "demand";
           // A blank command is reported as missing, not as invalid hex, and the interval is
           // reported before it.
           c.scale.demandCommandHex = " ";
           c.scale.demandIntervalMs = 99;
         },
         {S(texts::kDemandIntervalTooSmall), S(texts::kDemandHexRequired)}},
        {"poll_valid",
         [](Config& c) {
           c.plate.mode = "poll";
           // The scheme is accepted in any letter case, and a user with password, a port and a
           // query are all allowed.
           c.plate.pollUrl = "HTTPS://admin:pw@cam.local:8443/plates?last=1";
           c.plate.plateField = "plate.text";
           c.plate.pollIntervalMs = 200;
         },
         {}},
        {"poll_url_without_host",
         [](Config& c) {
           c.plate.mode = "poll";
           // The third slash begins the path, so the host is empty.
           c.plate.pollUrl = "http:///x";
           c.plate.plateField = "p";
         },
         {S(texts::kPollUrlInvalid)}},
        {"poll_url_relative",
         [](Config& c) {
           c.plate.mode = "poll";
           // Without a scheme the whole text is a relative reference, even though it looks like a
           // host name.
           c.plate.pollUrl = "cam.local/plates";
           c.plate.plateField = "p";
         },
         {S(texts::kPollUrlInvalid)}},
        {"poll_url_port_with_letters",
         [](Config& c) {
           c.plate.mode = "poll";
           // The port has to consist of digits to its end; a leading number such as 80 is not
           // enough.
           c.plate.pollUrl = "http://127.0.0.1:80a/snap";
           c.plate.plateField = "p";
         },
         {S(texts::kPollUrlInvalid)}},
        {"poll_url_port_letters_only",
         [](Config& c) {
           c.plate.mode = "poll";
           c.plate.pollUrl = "http://127.0.0.1:abc";
           c.plate.plateField = "p";
         },
         {S(texts::kPollUrlInvalid)}},
        {"poll_url_port_negative",
         [](Config& c) {
           c.plate.mode = "poll";
           c.plate.pollUrl = "http://[::1]:-1/snap";
           c.plate.plateField = "p";
         },
         {S(texts::kPollUrlInvalid)}},
        {"poll_url_empty_port_means_the_schemes",
         [](Config& c) {
           c.plate.mode = "poll";
           // A colon with nothing after it is allowed by the URL syntax and leaves the scheme's
           // default port in force.
           c.plate.pollUrl = "http://127.0.0.1:/snap";
           c.plate.plateField = "p";
         },
         {}},
        {"push_short_token_alone",
         [](Config& c) {
           c.plate.mode = "push";
           // One byte short of the 16 a token needs.
           c.plate.token = std::string(15, 't');
         },
         {S(texts::kPushTokenTooShort)}},
        {"push_short_token_with_ips",
         [](Config& c) {
           c.plate.mode = "push";
           c.plate.token = std::string(15, 't');
           // A list of addresses can replace a missing token but does not excuse a short one.
           c.plate.allowedIps = {{"192.0.2.0/24"}};
         },
         {S(texts::kPushTokenTooShort)}},
        {"push_token_counted_in_bytes",
         [](Config& c) {
           c.plate.mode = "push";
           c.plate.token = "\u067e\u0644\u0627\u06a9\u067e\u0644\u0627\u06a9";  // 8 letters, 16 bytes
         },
         {}},
        {"push_token_not_trimmed",
         [](Config& c) {
           c.plate.mode = "push";
           // Three spaces, ten letters and three spaces make 16 bytes; trimmed to ten, the token
           // would be refused.
           c.plate.token = "   tokentoken   ";
         },
         {}},
        {"push_ips_without_token",
         [](Config& c) {
           c.plate.mode = "push";
           c.plate.allowedIps = {{"192.0.2.0/24"}};
         },
         {}},
        {"push_neither",
         [](Config& c) {
           c.plate.mode = "push";
           // A list that is present but empty counts as no list, so neither of the two protections
           // is there.
           c.plate.allowedIps = std::vector<std::string>{};
         },
         {S(texts::kPushNeedsTokenOrIps)}},
        {"push_checks_whatever_the_mode",
         [](Config& c) {
           // Valid() leaves the plate off, yet these checks still run. The entry with spaces
           // around it is trimmed and the single mapped address is accepted, so only the /33 is
           // reported from the list.
           c.plate.captureSamples = -1;
           c.plate.allowedIps = {{" 10.0.0.0/8 ", "::ffff:10.0.0.1", "10.0.0.0/33"}};
         },
         {Sub(texts::kBadAllowedIp, {"\"10.0.0.0/33\""}), S(texts::kCaptureSamplesRange)}},
        {"empty_vendor_and_limits_pass",
         [](Config& c) {
           c.plate.vendor = "";
           c.plate.captureSamples = 50;
           c.plate.letterMap = {{{"\u0628", "B"}}};
         },
         {}},
    }),
    [](const auto& row) { return row.param.name; });

TEST(ValidatePush, ListsEachFailureOnce) {
  Plate p;
  // The trailing space alone makes the vendor unknown, since the name is compared untrimmed.
  p.vendor = "milesight ";
  p.allowedIps = {{"a", "b"}};
  p.letterMap = {{{"", "x"}}};
  const auto errs = p.validatePush();
  // Has to be an ASSERT, because the lines below index the list.
  ASSERT_EQ(errs.size(), 4u);
  EXPECT_EQ(errs[0].message, Sub(texts::kBadVendor, {"\"milesight \""}));
  EXPECT_EQ(errs[1].message, Sub(texts::kBadAllowedIp, {"\"a\""}));
  EXPECT_EQ(errs[2].message, Sub(texts::kBadAllowedIp, {"\"b\""}));
  EXPECT_EQ(errs[3].message, S(texts::kLetterMapEmptyKey));
  EXPECT_TRUE(Plate{}.validatePush().empty());
}

// The list is written out by hand, so a text added later is checked only once it is named here.
TEST(Texts, PersianLettersAreTheStandardForms) {
  // Keyboards differ in the yeh, the kaf and the zero-width joiners they type; the texts are compared
  // literally by peers, so they hold Farsi yeh and keheh and no U+200C.
  for (std::string_view t :
       {texts::kReadFailed,          texts::kUnknownKey,          texts::kInvalidFile,
        texts::kInvalidProfile,      texts::kListenNotLoopback,   texts::kTcpAddrRequired,
        texts::kSerialPortRequired,  texts::kBadTransport,        texts::kDemandIntervalTooSmall,
        texts::kDemandHexRequired,   texts::kDemandHexInvalid,    texts::kBadScaleMode,
        texts::kPollUrlInvalid,      texts::kPlateFieldRequired,  texts::kPollIntervalTooSmall,
        texts::kPushNeedsTokenOrIps, texts::kPushTokenTooShort,   texts::kBadPlateMode,
        texts::kBadVendor,           texts::kMappedPrefixRefused, texts::kBadAllowedIp,
        texts::kCaptureSamplesRange, texts::kLetterMapEmptyKey}) {
    // The search is for the UTF-8 bytes of the character, so the text needs no decoding.
    EXPECT_EQ(t.find("\xe2\x80\x8c"), std::string_view::npos) << t;  // U+200C
    EXPECT_EQ(t.find("\xd9\x8a"), std::string_view::npos) << t;      // Arabic yeh
    EXPECT_EQ(t.find("\xd9\x83"), std::string_view::npos) << t;      // Arabic kaf
  }
}

// ---- ResolvedDataDir ----

struct DataDirCase {
  std::string name;
  std::string base_dir;
  std::string data_dir;
  std::string want;
};

class ResolvedDataDirTest : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(ResolvedDataDirTest, Resolves) {
  Config c = Default();
  // Set directly instead of through Load, so a row can use Windows folders and an empty base on
  // any system.
  c.baseDir = GetParam().base_dir;
  c.dataDir = GetParam().data_dir;
  EXPECT_EQ(c.ResolvedDataDir().string(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolvedDataDirTest,
    ::testing::ValuesIn(std::vector<DataDirCase>{
        {"windows_relative", "C:\\agent", "logs-here", "C:\\agent\\logs-here"},
        {"windows_parent_and_slashes", "C:\\agent\\conf\\", "..\\x/./y", "C:\\agent\\x\\y"},
        {"windows_unc_base", "\\\\srv\\share\\agent", "logs", "\\\\srv\\share\\agent\\logs"},
        {"windows_cannot_climb_above_root", "C:\\agent", "..\\..\\..\\logs", "C:\\logs"},
        {"posix_relative", "/etc/kesto", "data", "/etc/kesto/data"},
        {"posix_cleaned", "/etc/kesto/", "./a//b/../c/", "/etc/kesto/a/c"},
        {"posix_parent", "/etc/kesto", "../logs", "/etc/logs"},
        {"posix_above_root", "/", "../../x", "/x"},
        {"relative_base", ".", "data", "data"},
        {"relative_base_parent", "conf", "../data", "data"},
        {"relative_base_climbs", ".", "../data", "../data"},
        {"absolute_posix_unchanged", "/etc/kesto", "/var/lib/kesto/../k", "/var/lib/kesto/../k"},
        {"absolute_drive_unchanged", "/etc/kesto", "D:\\logs", "D:\\logs"},
        {"absolute_unc_unchanged", "C:\\agent", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
        {"no_base_unchanged", "", "logs/../x", "logs/../x"},
    }),
    [](const auto& row) { return row.param.name; });

// ---- Save ----

std::vector<std::string> TempFiles(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (n.rfind(".config-", 0) == 0) out.push_back(n);
  }
  return out;
}

TEST(Save, WritesDefaultDocumentByteForByteWithMode0600) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, "old");
  // The old file is readable by others, so the mode checked below shows that Save does not take it
  // over from the file it replaces.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(Save(path, Default()));
  EXPECT_EQ(ReadFile(path), kDefaultDocument);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(TempFiles(dir.path()).empty());
}

TEST(Save, RoundTripsThroughLoad) {
  TempDir dir;
  const auto path = dir / "config.json";
  Config c = Default();
  c.deviceName = "<kesto & \u0628\u0627\u0633\u06a9\u0648\u0644>";
  c.scale.port = "/dev/ttyUSB0";
  c.scale.profile = scale::Presets().at("generic_ton");
  c.scale.profile.multiplier = 0.5;
  c.plate.mode = "push";
  // Push mode needs a token or addresses to pass the validation in Load, and this list alone meets
  // that.
  c.plate.allowedIps = {{"192.0.2.0/24", "2001:db8::/32"}};
  c.plate.letterMap = {{{"\u0628", "B"}, {"Z", "z"}, {"a", "\u0627\u0644\u0641"}}};
  ASSERT_TRUE(Save(path, c));
  const std::string written = ReadFile(path);
  EXPECT_NE(written.find("\"deviceName\": \"\\u003ckesto \\u0026 "), std::string::npos) << written;
  EXPECT_NE(written.find("\"multiplier\": 0.5,"), std::string::npos);
  // Map keys are written in byte order: Z is 0x5A, a is 0x61, and the Persian letter begins with
  // 0xD8.
  EXPECT_LT(written.find("\"Z\""), written.find("\"a\""));
  EXPECT_LT(written.find("\"a\""), written.find("\"\u0628\""));
  auto back = Load(path);
  ASSERT_TRUE(back) << back.error().message;
  // baseDir is not part of the written document; Load fills it from the path, so the expected
  // value has to be given the same folder.
  c.baseDir = dir.path().string();
  EXPECT_EQ(*back, c);
}

TEST(Save, FailureLeavesOldDocumentAndNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, "previous document");

  // A value JSON cannot hold fails before anything is written.
  Config nan = Default();
  // JSON has no notation for NaN, which makes this the simplest value that cannot be written.
  nan.scale.profile.multiplier = std::nan("");
  auto r = Save(path, nan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "json: unsupported value: NaN");
  EXPECT_EQ(ReadFile(path), "previous document");

  // A target that is a folder: the rename fails and the temporary file goes.
  const auto folder = dir / "taken";
  std::filesystem::create_directory(folder);
  // Gives the folder some content, so the test can show that the failed rename left it alone.
  WriteFile(folder / "inside", "kept");
  auto f = Save(folder, Default());
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message.find("rename"), std::string::npos) << f.error().message;
  EXPECT_EQ(ReadFile(folder / "inside"), "kept");

  // A folder that does not exist: nothing can be created.
  auto m = Save(dir / "missing" / "config.json", Default());
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message.find("No such file or directory"), std::string::npos) << m.error().message;
  // Save does not create missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // Comes after all three failures, so a temporary file left by any of them in this folder is
  // caught.
  EXPECT_TRUE(TempFiles(dir.path()).empty());
  EXPECT_EQ(ReadFile(path), "previous document");
}

// What a save killed half-way leaves: its temporary files go, nothing else in the folder does.
TEST(Save, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
  namespace fs = std::filesystem;
  TempDir dir;
  const auto path = dir / "config.json";
  WriteFile(path, "document");
  // A leftover is a copy of the document and can hold its token, so it must not stay on the disk.
  WriteFile(dir / ".config-123.tmp", "{\"plate\":{\"token\":\"secret-secret-secret\"}}");
  // The digits can go beyond what 32 bits hold, and the file may be empty if the save stopped
  // before writing.
  WriteFile(dir / ".config-9876543210.tmp", "");
  // Each name misses the pattern in one way: no digits, a letter among them, something after .tmp,
  // something before the dot, no leading dot, another ending. The pattern is .config-, digits,
  // .tmp, matched over the whole name.
  const std::vector<std::string> kept_files{".config-.tmp",   ".config-12a.tmp", ".config-1.tmp.bak",
                                            "x.config-1.tmp", "config-1.tmp",    ".config-1.json"};
  for (const auto& name : kept_files) WriteFile(dir / name, "kept");
  // A folder and a symbolic link whose names do match: only regular files are removed.
  fs::create_directory(dir / ".config-55.tmp");
  WriteFile(dir / "target", "link target");
  fs::create_symlink(dir / "target", dir / ".config-66.tmp");

  auto removed = RemoveSaveLeftovers(path);
  // A folder is listed in no particular order, so the result is sorted before it is compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{dir / ".config-123.tmp", dir / ".config-9876543210.tmp"}));
  EXPECT_FALSE(fs::exists(dir / ".config-123.tmp"));
  EXPECT_FALSE(fs::exists(dir / ".config-9876543210.tmp"));
  for (const auto& name : kept_files) EXPECT_EQ(ReadFile(dir / name), "kept") << name;
  EXPECT_TRUE(fs::is_directory(dir / ".config-55.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / ".config-66.tmp"));
  // The link was neither removed nor followed, so the file behind it is unchanged.
  EXPECT_EQ(ReadFile(dir / "target"), "link target");
  EXPECT_EQ(ReadFile(path), "document");

  // A folder that is gone removes nothing.
  EXPECT_TRUE(RemoveSaveLeftovers(dir / "missing" / "config.json").empty());
}

}  // namespace
}  // namespace kesto::config
