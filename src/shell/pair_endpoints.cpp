// The four pairing endpoints. None has a pairing gate, none reads the body or the query, none logs.
#include "api/reply.h"
#include "pairing/pair_replies.h"
#include "shell/program.h"

namespace haldo {

void program::handlePairStart(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  auto started = pairing_.start();
  if (!started.ok()) {
    writeError(w, "failed to generate code", 500);
    return;
  }
  writeJSON(w, 200, toJSON(pairStartResponse{started->code, formatTimestamp(started->expiry)}));
}

void program::handlePairStatus(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  const pairSnapshot p = activePair();
  pairStatusResponse resp;
  resp.Active = p.active;
  resp.Code = p.code;
  if (p.active) {
    resp.ExpiresAt = formatTimestamp(p.expiry);
    resp.SecondsLeft = wholeSecondsBetween(options.now(), p.expiry);
  }
  writeJSON(w, 200, toJSON(resp));
}

// Approval compares no code: a code that is outstanding and not expired is the only condition, and
// the code is not used up by it.
void program::handlePairApprove(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  if (ensureState()) {
    writeError(w, "state unavailable", 500);
    return;
  }
  if (!activePair().active) {
    writeJSON(w, 400, json::value::map({{"error", "no_active_pair_code"}}));
    return;
  }
  // An approval whose client has gone by now changes nothing: it would never hear of it.
  if (r.clientGone && r.clientGone()) {
    w.abandoned = true;
    return;
  }
  // On a failed save the agent stays paired in memory; the file keeps its old content until a later
  // save succeeds.
  auto saved = states_.update([this](agentState& s) {
    s.Paired = true;
    s.PairedAt = formatTimestamp(options.now());
  });
  if (!saved.ok()) {
    writeError(w, "state unavailable", 500);
    return;
  }
  writeJSON(w, 200, toJSON(pairApproveResponse{true, saved->PairedAt}));
}

void program::handlePairInfo(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  auto state = states_.get();
  if (!state.ok()) {
    writeError(w, "state unavailable", 500);
    return;
  }
  writeJSON(w, 200, toJSON(pairInfoResponse{state->AgentID, state->Paired, state->PairedAt}));
}

}  // namespace haldo
