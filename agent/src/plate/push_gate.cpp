/*
 * Sorts each request into admitted, unauthorized or rate limited. Admit first asks whether the
 * source address or a presented token is accepted, and that answer picks which of the two buckets
 * is charged. The address prefixes and the token digest are prepared once by the constructor and
 * only read afterwards.
 */
#include "plate/push_gate.h"

#include <openssl/evp.h>

#include "plate/form.h"

namespace kesto::plate {

using base::http::Request;

namespace {

std::array<unsigned char, 32> Sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

}  // namespace

// An empty token has a digest too, so has_token_ records separately whether a token is configured
// at all.
PushGate::PushGate(const base::Logger& log, const config::Plate& plate)
    : has_token_(!plate.token.empty()), tok_sum_(Sha256(plate.token)) {
  if (plate.allowedIps) {
    for (const auto& entry : *plate.allowedIps) {
      auto prefix = config::ParseAllowedIP(entry);
      if (!prefix) {
        log.Warn("plate allowedIps entry ignored", {{"entry", entry}});
        continue;
      }
      allowed_.push_back(*prefix);
    }
  }
}

GateVerdict PushGate::Admit(const Request& req, const Route& route,
                            std::chrono::steady_clock::time_point now) {
  // A refusal is charged to fail_rl_ alone, so a run of wrong tokens uses up nothing of the rate
  // for admitted pushes.
  if (!Authorized(req, route))
    return fail_rl_.Allow(now) ? GateVerdict::kUnauthorized : GateVerdict::kRateLimited;
  return rl_.Allow(now) ? GateVerdict::kAdmitted : GateVerdict::kRateLimited;
}

bool PushGate::IpAllowed(const Request& req) const {
  if (allowed_.empty()) return false;
  auto addr = config::ParseIpAddress(req.remote().address().to_string());
  if (!addr) return false;
  const config::IpAddress a = addr->Unmap();
  for (const auto& prefix : allowed_)
    if (prefix.Contains(a)) return true;
  return false;
}

bool PushGate::Authorized(const Request& req, const Route& route) const {
  if (IpAllowed(req)) return true;
  if (!has_token_) return false;
  std::string query_token;
  for (const auto& [name, value] : ParseQueryLenient(req.query())) {
    if (name == "token") {
      query_token = value;
      break;
    }
  }
  const std::string_view candidates[] = {req.Header("X-Ridedur-Token"), query_token, route.path_token};
  // No early exit: each non-empty candidate is compared over all 32 digest bytes, and diff stays 0
  // only when every byte agrees, so the time taken does not show where two digests part.
  bool matched = false;
  for (std::string_view candidate : candidates) {
    if (candidate.empty()) continue;
    const auto sum = Sha256(candidate);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) diff |= static_cast<unsigned char>(sum[i] ^ tok_sum_[i]);
    matched |= diff == 0;
  }
  return matched;
}

}  // namespace kesto::plate
