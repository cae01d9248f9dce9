// The four pairing endpoints. None has a pairing gate, none reads the body or the query, none logs.
#include "api/reply.h"
#include "pairing/pair_code.h"
#include "pairing/pair_replies.h"
#include "shell/program.h"
#include "store/atomic_file.h"

namespace haldo {

// The outstanding code, after clearing one whose expiry has passed. At the expiry instant itself the
// code is still valid.
program::pairSnapshot program::activePair() {
  std::lock_guard<std::mutex> lock(pairMu);
  if (pairActive && options.now() > pairExpiry) {
    pairActive = false;
    pairCode.clear();
    pairExpiry = wallTime{};
    return {};
  }
  return {pairActive, pairCode, pairExpiry};
}

void program::handlePairStart(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "POST")) return;
  auto code = generatePairCode();
  if (!code.ok()) {
    writeError(w, "failed to generate code", 500);
    return;
  }
  const wallTime expiry = options.now() + pairCodeLifetime;
  {
    // Replaces any earlier code, valid or not, whether or not the agent is paired already.
    std::lock_guard<std::mutex> lock(pairMu);
    pairActive = true;
    pairCode = *code;
    pairExpiry = expiry;
  }
  writeJSON(w, 200, toJSON(pairStartResponse{*code, formatTimestamp(expiry)}));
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
  // stateSaveMu spans the change and its save: two saves at once would race for the same target name,
  // and the loser's replace would fall back to removing state.json before renaming, leaving a moment
  // with no state file at all. Serialised, saves also reach the file in the order they reached memory.
  std::string pairedAt;
  error saveErr;
  {
    std::lock_guard saveLock(stateSaveMu);
    agentState copy;
    std::string path;
    {
      std::lock_guard<std::mutex> lock(stateMu);
      pairedAt = formatTimestamp(options.now());
      state.Paired = true;
      state.PairedAt = pairedAt;
      copy = state;
      path = statePath;
    }
    // On failure the agent stays paired in memory; the file keeps its old content until a later save
    // succeeds.
    saveErr = writeStateFile(path, copy);
  }
  if (saveErr) {
    writeError(w, "state unavailable", 500);
    return;
  }
  writeJSON(w, 200, toJSON(pairApproveResponse{true, pairedAt}));
}

void program::handlePairInfo(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (ensureState()) {
    writeError(w, "state unavailable", 500);
    return;
  }
  agentState copy;
  {
    std::lock_guard<std::mutex> lock(stateMu);
    copy = state;
  }
  writeJSON(w, 200, toJSON(pairInfoResponse{copy.AgentID, copy.Paired, copy.PairedAt}));
}

}  // namespace haldo
