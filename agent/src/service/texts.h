// The service installation's fixed texts.
#pragma once

namespace kesto::service {

// The refusal to install over a configuration that does not load; the load error follows on a new line.
inline constexpr const char* kInstallRefusal =
    "تنظیمات نامعتبر است؛ سرویس نصب نشد. config.json را اصلاح کنید و دوباره نصب کنید:";

}  // namespace kesto::service
