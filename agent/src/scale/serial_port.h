// The serial transport: the port opened exclusively (TIOCEXCL and flock, so that a second agent on the
// same machine cannot read half of the indicator's stream), raw, with the configured speed, data bits,
// parity and stop bits and with RTS and DTR raised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scale/transport.h"

namespace kesto::scale {

struct SerialSettings {
  std::string port;
  std::int64_t baud = 9600;     // 0 opens as 9600
  std::int64_t data_bits = 8;   // 0 opens as 8
  std::string parity = "none";  // "", "none", "odd" or "even"
  std::int64_t stop_bits = 1;   // 1 or 2
};

// Never fails: settings that cannot be opened are kept as the error that every Open returns, so that
// the reader logs it and retries like any other failed open.
std::unique_ptr<Transport> NewSerialTransport(const SerialSettings& settings);

}  // namespace kesto::scale
