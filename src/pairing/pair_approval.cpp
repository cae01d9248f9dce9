#include "pairing/pair_approval.h"

namespace haldo {

pairApproval approvePairing(pairSession& session, stateStore& states, const wallClock& now,
                            const std::function<bool()>& callerGone) {
  if (states.ensure()) return {pairApprovalResult::stateUnavailable, {}};
  if (!session.active().active) return {pairApprovalResult::noActiveCode, {}};
  if (callerGone && callerGone()) return {pairApprovalResult::callerGone, {}};
  // The change stays in memory when the save fails (the saving rule of the store).
  auto saved = states.update([&now](agentState& s) {
    s.Paired = true;
    s.PairedAt = formatTimestamp(now());
  });
  if (!saved.ok()) return {pairApprovalResult::saveFailed, {}};
  return {pairApprovalResult::approved, saved->PairedAt};
}

}  // namespace haldo
