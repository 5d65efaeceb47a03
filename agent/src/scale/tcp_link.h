// The TCP transport: connects to the indicator's address with a 5 s time-out, with TCP keep-alive on
// (about 10 s idle, probes 5 s apart, 3 probes) so that a pulled cable ends the session instead of
// leaving it waiting for ever.
#pragma once

#include <memory>
#include <string>

#include "scale/transport.h"

namespace kesto::scale {

std::unique_ptr<Transport> NewTCPTransport(std::string address);

// Splits "host:port" (an IPv6 host in square brackets); false when that is not its form.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port);

}  // namespace kesto::scale
