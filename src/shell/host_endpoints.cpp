#include "shell/host_endpoints.h"

#include "api/reply.h"
#include "host/host_reply.h"
#include "shell/route_gate.h"

namespace haldo {

hostEndpoints::hostEndpoints(stateStore& states, hostCache& host) : states_(states), host_(host) {}

void hostEndpoints::addRoutes(router& rt) {
  // A fresh snapshot reads the system's probes: the local lane.
  rt.handle("/host", [this](httpResponse& w, const httpRequest& r) { handleHost(w, r); }, workLane::local,
            routeGate("GET", &states_));
}

void hostEndpoints::handleHost(httpResponse& w, const httpRequest& r) {
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, states_.isPaired())) return;
  result<hostResponse> snapshot = host_.snapshot();
  if (!snapshot.ok()) {
    writeError(w, "host info unavailable", 500);  // the cause is neither sent nor logged
    return;
  }
  writeJSON(w, 200, hostResponseJSON(*snapshot));
}

}  // namespace haldo
