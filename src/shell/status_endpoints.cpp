// GET /host (the host's figures, cached two seconds) and GET /health.
#include "api/health.h"
#include "api/reply.h"
#include "host/host_reply.h"
#include "platform/system.h"
#include "shell/program.h"

namespace haldo {

void program::handleHost(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, isPaired())) return;
  result<hostResponse> snapshot = getHostSnapshot();
  if (!snapshot.ok()) {
    writeError(w, "host info unavailable", 500);  // the cause is neither sent nor logged
    return;
  }
  writeJSON(w, 200, hostResponseJSON(*snapshot));
}

void program::handleHealth(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  writeJSON(w, 200, healthReply({platform::hostName(), platform::processId(), startedAt, options.now(), serviceMode}));
}

}  // namespace haldo
