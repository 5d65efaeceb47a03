// The configuration document's messages, shown to the operator as they stand. Placeholders are
// filled by Fill(): %s and %w take a text unchanged, %q a text through base::Quote.
#pragma once

#include <string_view>

namespace kesto::config::texts {

// Fill matches by position, so Load's order binds these first four texts: the file's path first,
// then the cause or the unknown key.
inline constexpr std::string_view kReadFailed = "خواندن تنظیمات %s ناموفق بود: %w";
inline constexpr std::string_view kUnknownKey = "فایل تنظیمات %s: کلید ناشناخته %s";
inline constexpr std::string_view kInvalidFile = "فایل تنظیمات %s معتبر نیست: %w";
inline constexpr std::string_view kInvalidProfile = "فایل تنظیمات %s: پروفایل معتبر نیست: %w";
inline constexpr std::string_view kListenNotLoopback =
    "آدرس listen باید فقط loopback باشد (مثلا 127.0.0.1:7790)";
inline constexpr std::string_view kTcpAddrRequired = "برای اتصال TCP، آدرس tcpAddr الزامی است";
inline constexpr std::string_view kSerialPortRequired = "برای اتصال سریال، پورت (مثلا COM1) الزامی است";
// Validate compares the value exactly, so "TCP" is refused with this text too.
inline constexpr std::string_view kBadTransport = "نوع اتصال %q معتبر نیست (serial یا tcp)";
inline constexpr std::string_view kDemandIntervalTooSmall = "demandIntervalMs باید حداقل ۱۰۰ باشد";
// Blank text gets this message. Text with a character other than hexadecimal digits and spaces, or
// with an odd digit count such as "02 5", gets the next one.
inline constexpr std::string_view kDemandHexRequired = "در حالت demand، demandCommandHex الزامی است";
inline constexpr std::string_view kDemandHexInvalid = "demandCommandHex باید رشته هگز معتبر باشد";
inline constexpr std::string_view kBadScaleMode = "حالت %q معتبر نیست (continuous یا demand)";
inline constexpr std::string_view kPollUrlInvalid = "در حالت poll، pollUrl باید آدرس http/https معتبر باشد";
inline constexpr std::string_view kPlateFieldRequired = "در حالت poll، plateField الزامی است";
// The lower limit is repeated in Validate as a number; change both together. The same holds for
// the 100 of demandIntervalMs, the 16 of the token and the 0 to 50 of captureSamples.
inline constexpr std::string_view kPollIntervalTooSmall = "pollIntervalMs باید حداقل ۲۰۰ باشد";
// Used when the token is empty and allowedIps is absent or empty; a token that is given but short
// gets the next message, even beside a list.
inline constexpr std::string_view kPushNeedsTokenOrIps =
    "در حالت push، توکن (حداقل ۱۶ کاراکتر) یا فهرست allowedIps لازم است";
inline constexpr std::string_view kPushTokenTooShort = "در حالت push، توکن باید حداقل ۱۶ کاراکتر باشد";
inline constexpr std::string_view kBadPlateMode = "حالت پلاک %q معتبر نیست (off, push یا poll)";
inline constexpr std::string_view kBadVendor =
    "vendor پلاک %q معتبر نیست (auto, hikvision, dahua, milesight یا generic)";
inline constexpr std::string_view kMappedPrefixRefused =
    "allowedIps: %q پذیرفته نیست؛ بازهٔ IPv4 را مستقیم بنویسید (مثلا 192.0.2.0/24)";
inline constexpr std::string_view kBadAllowedIp = "allowedIps: %q آیپی یا CIDR معتبر نیست";
inline constexpr std::string_view kCaptureSamplesRange = "captureSamples باید بین ۰ تا ۵۰ باشد";
inline constexpr std::string_view kLetterMapEmptyKey = "letterMap نمیتواند کلید خالی داشته باشد";

// The distinct refusal of a range written as an IPv4-mapped IPv6 address.
inline constexpr std::string_view kMappedPrefix = "IPv4-mapped IPv6 prefix";

}  // namespace kesto::config::texts
