#include "shell/agent_routes.h"

#include "api/reply.h"
#include "shell/program.h"

namespace haldo {

void addAgentRoutes(router& rt, program& p) {
  const auto bind = [&p](void (program::*method)(httpResponse&, const httpRequest&)) {
    return [&p, method](httpResponse& w, const httpRequest& r) { (p.*method)(w, r); };
  };
  // The checks a blocking handler makes first, from memory, made again on the I/O thread before the
  // request is queued: the method gate, then the pairing gate where the endpoint has one. The handler
  // still makes them itself, so a change in between (a pairing) is seen.
  const auto gate = [&p](std::string_view method, bool paired) -> gateFunc {
    return [&p, method, paired](httpResponse& w, const httpRequest& r) {
      return allowMethod(w, r, method) && (!paired || requirePaired(w, p.isPaired()));
    };
  };
  // Handlers that answer from memory run inline; those that touch the disk wait in the local lane,
  // folder listings (seconds on a large folder) in the media lane, those that wait on the qBittorrent
  // peer in the network lane.
  rt.handle("/health", bind(&program::handleHealth));
  rt.handle("/pair/start", bind(&program::handlePairStart));
  rt.handle("/pair/status", bind(&program::handlePairStatus));
  rt.handle("/pair/approve", bind(&program::handlePairApprove), workLane::local, gate("POST", false));
  rt.handle("/pair/info", bind(&program::handlePairInfo));
  rt.handle("/media/list", bind(&program::handleMediaList), workLane::media, gate("GET", true));
  rt.handle("/media/rescan", bind(&program::handleMediaRescan), workLane::local, gate("POST", true));
  rt.handle("/stats", bind(&program::handleStats));
  rt.handle("/host", bind(&program::handleHost), workLane::local, gate("GET", true));
  rt.handle("/integrations/qb/config", bind(&program::handleQBConfig), workLane::local, gate("POST", true));
  rt.handle("/integrations/qb/test", bind(&program::handleQBTest), workLane::network, gate("POST", true));
  rt.handle("/integrations/qb/summary", bind(&program::handleQBSummary), workLane::network, gate("GET", true));
}

}  // namespace haldo
