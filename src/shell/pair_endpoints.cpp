#include "shell/pair_endpoints.h"

#include "api/reply.h"
#include "pairing/pair_approval.h"
#include "pairing/pair_revocation.h"
#include "pairing/pair_replies.h"

namespace haldo {

pairEndpoints::pairEndpoints(pairSession& session, stateStore& states, wallClock now)
    : session_(session), states_(states), now_(std::move(now)) {}

void pairEndpoints::handlePairStart(httpResponse& w, const httpRequest&) {
  auto started = session_.start();
  if (!started.ok()) {
    writeError(w, "failed to generate code", 500);
    return;
  }
  writeJSON(w, 200, toJSON(pairStartResponse{started->code, formatTimestamp(started->expiry)}));
}

void pairEndpoints::handlePairStatus(httpResponse& w, const httpRequest&) {
  const pairSession::snapshot p = session_.active();
  pairStatusResponse resp;
  resp.Active = p.active;
  resp.Code = p.code;
  if (p.active) {
    resp.ExpiresAt = formatTimestamp(p.expiry);
    resp.SecondsLeft = wholeSecondsBetween(now_(), p.expiry);
  }
  writeJSON(w, 200, toJSON(resp));
}

void pairEndpoints::handlePairApprove(httpResponse& w, const httpRequest& r) {
  const pairApproval approval = approvePairing(session_, states_, now_, r.clientGone);
  switch (approval.result) {
    case pairApprovalResult::approved:
      writeJSON(w, 200, toJSON(pairApproveResponse{true, approval.pairedAt}));
      return;
    case pairApprovalResult::noActiveCode:
      writeJSON(w, 400, json::value::map({{"error", "no_active_pair_code"}}));
      return;
    case pairApprovalResult::callerGone:
      w.status = httpResponse::noReply;  // nothing is sent to a client that has gone
      return;
    case pairApprovalResult::stateUnavailable:
    case pairApprovalResult::saveFailed:
      writeError(w, "state unavailable", 500);
      return;
  }
  writeError(w, "state unavailable", 500);
}

void pairEndpoints::handlePairRevoke(httpResponse& w, const httpRequest&) {
  switch (revokePairing(states_)) {
    case pairRevocationResult::revoked:
      writeJSON(w, 200, toJSON(pairApproveResponse{false, ""}));
      return;
    case pairRevocationResult::stateUnavailable:
    case pairRevocationResult::saveFailed:
      writeError(w, "state unavailable", 500);
      return;
  }
  writeError(w, "state unavailable", 500);
}

void pairEndpoints::handlePairInfo(httpResponse& w, const httpRequest&) {
  auto state = states_.get();
  if (!state.ok()) {
    writeError(w, "state unavailable", 500);
    return;
  }
  writeJSON(w, 200, toJSON(pairInfoResponse{state->AgentID, state->Paired, state->PairedAt}));
}

}  // namespace haldo
