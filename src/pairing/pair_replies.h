// The reply records of the pairing endpoints, each written with its members in this order.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_text.h"

namespace haldo {

struct pairStartResponse {
  std::string Code;       // "code"
  std::string ExpiresAt;  // "expires_at"
};

struct pairStatusResponse {
  bool Active = false;          // "active"
  std::string Code;             // "code", "" when none
  std::string ExpiresAt;        // "expires_at", "" when none
  std::int64_t SecondsLeft = 0; // "seconds_left"
};

// The reply of an approval, and of a revocation (paired false, paired_at "").
struct pairApproveResponse {
  bool Paired = true;     // "paired"
  std::string PairedAt;   // "paired_at"
};

struct pairInfoResponse {
  std::string AgentID;   // "agent_id"
  bool Paired = false;   // "paired"
  std::string PairedAt;  // "paired_at"
};

inline json::value toJSON(const pairStartResponse& r) {
  return json::value::record({{"code", r.Code}, {"expires_at", r.ExpiresAt}});
}

inline json::value toJSON(const pairStatusResponse& r) {
  return json::value::record(
      {{"active", r.Active}, {"code", r.Code}, {"expires_at", r.ExpiresAt}, {"seconds_left", r.SecondsLeft}});
}

inline json::value toJSON(const pairApproveResponse& r) {
  return json::value::record({{"paired", r.Paired}, {"paired_at", r.PairedAt}});
}

inline json::value toJSON(const pairInfoResponse& r) {
  return json::value::record({{"agent_id", r.AgentID}, {"paired", r.Paired}, {"paired_at", r.PairedAt}});
}

}  // namespace haldo
