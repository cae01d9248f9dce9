// The agent's persistent identity and pairing state, kept in state.json.
#pragma once

#include <string>

namespace haldo {

struct agentState {
  std::string AgentID;   // "agent_id": 22 base64url characters (or the "agent-<nanos>" fallback)
  bool Paired = false;   // "paired"
  std::string PairedAt;  // "paired_at": timestamp of the last approval, "" when never approved
};

}  // namespace haldo
