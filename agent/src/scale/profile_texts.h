// Texts of the frame profile checks, shown to the technician and the operator as they stand.
// Compared literally by callers and tests: keep the bytes exactly as they are.
#pragma once

#include <string_view>

namespace kesto::scale {

// Followed by the terminator failure.
inline constexpr std::string_view kBadTerminatorPrefix = "terminator نامعتبر است: ";
// Followed by the engine's compile message.
inline constexpr std::string_view kBadFrameRegexPrefix = "frameRegex نامعتبر است: ";
inline constexpr std::string_view kNoWeightGroup = "frameRegex باید گروه (?P<w>...) برای وزن داشته باشد";
// The expression tracks more capture groups than a frame expression may (kMaxFrameGroups).
inline constexpr std::string_view kTooManyGroups = "frameRegex نباید بیش از ۳۲ گروه داشته باشد";
inline constexpr std::string_view kStableValueRequired =
    "وقتی frameRegex گروه s دارد، stableValue الزامی است";
inline constexpr std::string_view kMultiplierNotPositive = "multiplier باید بزرگتر از صفر باشد";
inline constexpr std::string_view kDecimalsOutOfRange = "decimals باید بین ۰ تا ۹ باشد";
inline constexpr std::string_view kWindowOutOfRange = "stableWindowMs باید بین ۰ تا ۱۰۰۰۰ باشد";
inline constexpr std::string_view kCountOutOfRange = "stableCount باید بین ۱ تا ۱۰۰ باشد";
inline constexpr std::string_view kToleranceNegative = "stableToleranceKg نمیتواند منفی باشد";

}  // namespace kesto::scale
