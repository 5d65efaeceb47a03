// The push receiver's gate, passed before any payload is read: who may push (an allowed source
// address, or the shared token in the X-Ridedur-Token header, the query or the path, compared as
// SHA-256 digests) and how often (one bucket for the requests let in, a smaller one for refusals).
// Thread: Admit may be called from every request at once.
#pragma once

#include <array>
#include <chrono>
#include <vector>

#include "base/http_server.h"
#include "base/logger.h"
#include "config/address.h"
#include "config/config.h"
#include "plate/bucket.h"
#include "plate/push_route.h"

namespace kesto::plate {

enum class GateVerdict {
  kAdmitted,
  kUnauthorized,  // neither an allowed source nor the token, within the refusals' rate
  kRateLimited,   // beyond the rate of the requests let in, or of the refusals
};

class PushGate {
 public:
  // Allowed-source entries that do not parse are left out with a warning on `log`.
  PushGate(const base::Logger& log, const config::Plate& plate);

  GateVerdict Admit(const base::http::Request& req, const Route& route,
                    std::chrono::steady_clock::time_point now);

 private:
  bool Authorized(const base::http::Request& req, const Route& route) const;
  bool IpAllowed(const base::http::Request& req) const;

  const bool has_token_;
  std::array<unsigned char, 32> tok_sum_{};
  std::vector<config::AddressPrefix> allowed_;
  Bucket rl_{20, 20};
  Bucket fail_rl_{5, 10};
};

}  // namespace kesto::plate
