// The command line's and the service's fixed texts.
#pragma once

namespace kesto::agentmain {

inline constexpr const char* kAgentVersion = "0.1.0";
// The refusal to install over a configuration that does not load; the load error follows on a new line.
inline constexpr const char* kInstallRefusal =
    "تنظیمات نامعتبر است؛ سرویس نصب نشد. config.json را اصلاح کنید و دوباره نصب کنید:";

}  // namespace kesto::agentmain
