/*
 * Writing and reading name the same three keys separately, so a renamed or added key must change
 * in both.
 */
#include "store/state_file.h"

namespace haldo {

json::value stateJSON(const agentState& s) {
  return json::value::record({
      {"agent_id", s.AgentID},
      {"paired", s.Paired},
      {"paired_at", s.PairedAt},
  });
}

void describeState(json::objectBinder& b, agentState& s) {
  b.field("agent_id", s.AgentID).field("paired", s.Paired).field("paired_at", s.PairedAt);
}

}  // namespace haldo
