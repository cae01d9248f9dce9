// How agentState maps to state.json: the member order for writing and the keys for reading.
#pragma once

#include "json/json_text.h"
#include "store/agent_state.h"
#include "json/json_read.h"

namespace haldo {

// agent_id, paired, paired_at, in this order.
json::value stateJSON(const agentState& s);

// The keys of state.json, for json::decodeDocument.
void describeState(json::objectBinder& b, agentState& s);

}  // namespace haldo
