#include "pairing/pair_revocation.h"

namespace haldo {

pairRevocationResult revokePairing(stateStore& states) {
  if (states.ensure()) return pairRevocationResult::stateUnavailable;
  // The change stays in memory when the save fails (the saving rule of the store): the protected
  // routes are refused from now on either way.
  auto saved = states.update([](agentState& s) {
    s.Paired = false;
    s.PairedAt.clear();
  });
  if (!saved.ok()) return pairRevocationResult::saveFailed;
  return pairRevocationResult::revoked;
}

}  // namespace haldo
