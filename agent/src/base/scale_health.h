// The scale health texts. The desktop interface compares them byte for byte, so they are kept here
// exactly as both programs write them.
#pragma once

namespace kesto::base {

// Connected, and frames are readable.
inline constexpr const char* kHealthConnected = "متصل";
// No connection to the indicator.
inline constexpr const char* kHealthNoConnection = "اتصال به باسکول برقرار نیست";
// Connected, but nothing has arrived for longer than the stale age; only ever computed.
inline constexpr const char* kHealthNoData = "دادهای از باسکول نمیرسد";
// Connected, but more than five frames in a row failed to parse.
inline constexpr const char* kHealthBadFormat = "قالب داده باسکول شناخته نشد";

}  // namespace kesto::base
