// The agent's persistent identity and pairing state, and how it maps to state.json: the member
// order for writing and the keys for reading.
#pragma once

#include <string>

#include "json/json_read.h"
#include "json/json_text.h"

namespace haldo {

struct agentState {
  std::string AgentID;   // "agent_id": 22 base64url characters (or the "agent-<nanos>" fallback)
  bool Paired = false;   // "paired"
  std::string PairedAt;  // "paired_at": timestamp of the last approval, "" when never approved
};

// agent_id, paired, paired_at, in this order.
json::value stateJSON(const agentState& s);

// The keys of state.json, for json::decodeDocument.
void describeState(json::objectBinder& b, agentState& s);

}  // namespace haldo
