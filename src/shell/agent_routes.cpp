#include "shell/agent_routes.h"

#include "shell/program.h"

namespace haldo {

void addAgentRoutes(router& rt, program& p) {
  const auto bind = [&p](void (program::*method)(httpResponse&, const httpRequest&)) {
    return [&p, method](httpResponse& w, const httpRequest& r) { (p.*method)(w, r); };
  };
  // Handlers that answer from memory run inline; those that touch the disk or the network may block.
  rt.handle("/health", bind(&program::handleHealth), false);
  rt.handle("/pair/start", bind(&program::handlePairStart), false);
  rt.handle("/pair/status", bind(&program::handlePairStatus), false);
  rt.handle("/pair/approve", bind(&program::handlePairApprove), true);
  rt.handle("/pair/info", bind(&program::handlePairInfo), false);
  rt.handle("/media/list", bind(&program::handleMediaList), true);
  rt.handle("/media/rescan", bind(&program::handleMediaRescan), true);
  rt.handle("/stats", bind(&program::handleStats), false);
  rt.handle("/host", bind(&program::handleHost), true);
  rt.handle("/integrations/qb/config", bind(&program::handleQBConfig), true);
  rt.handle("/integrations/qb/test", bind(&program::handleQBTest), true);
  rt.handle("/integrations/qb/summary", bind(&program::handleQBSummary), true);
}

}  // namespace haldo
