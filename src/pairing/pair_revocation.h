// Undoing the pairing: the agent is no longer paired, and the state file says so, saved as an
// approval is. The protected routes answer "pairing required" again until the next approval.
#pragma once

#include "store/state_store.h"

namespace haldo {

// The first, and the default, is a failure: an outcome nobody filled in never reads as revoked.
enum class pairRevocationResult {
  stateUnavailable,  // the state could not be loaded: nothing changed
  saveFailed,        // unpaired in memory, but state.json keeps its old content until a later save
  revoked,           // unpaired, saved
};

// Clears the paired flag and the pairing time; the agent's identifier stays, and so does a pairing
// code outstanding (it may approve again within its lifetime, as any code may).
pairRevocationResult revokePairing(stateStore& states);

}  // namespace haldo
