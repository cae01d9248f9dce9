// Approval of the outstanding pairing code: the agent becomes paired, and the state file says so.
#pragma once

#include <functional>
#include <string>

#include "base/time_text.h"
#include "pairing/pair_session.h"
#include "store/state_store.h"

namespace haldo {

// The first, and the default, is a failure: an outcome nobody filled in never reads as an approval.
enum class pairApprovalResult {
  stateUnavailable,  // the state could not be loaded: nothing changed
  noActiveCode,      // no code outstanding (none started, or it has expired): nothing changed
  callerGone,        // whoever asked has gone before anything changed: nothing changed
  saveFailed,        // paired in memory, but state.json keeps its old content until a later save
  approved,          // paired, saved; `pairedAt` is the new pairing time
};

struct pairApproval {
  pairApprovalResult result = pairApprovalResult::stateUnavailable;
  std::string pairedAt;  // when approved
};

// Approval compares no code: a code that is outstanding and not expired is the only condition, and
// the code is not used up by it (a second approval within its lifetime moves the pairing time).
// `callerGone` is asked once, after the checks and before the change, when it is set: an approval
// nobody would hear of changes nothing.
pairApproval approvePairing(pairSession& session, stateStore& states, const wallClock& now,
                            const std::function<bool()>& callerGone = nullptr);

}  // namespace haldo
