#include "shell/host_endpoints.h"

#include "api/reply.h"
#include "host/host_reply.h"

namespace haldo {

hostEndpoints::hostEndpoints(stateStore& states, hostCache& host) : states_(states), host_(host) {}

void hostEndpoints::handleHost(httpResponse& w, const httpRequest&) {
  result<hostResponse> snapshot = host_.snapshot();
  if (!snapshot.ok()) {
    writeError(w, "host info unavailable", 500);  // the cause is neither sent nor logged
    return;
  }
  writeJSON(w, 200, hostResponseJSON(*snapshot));
}

}  // namespace haldo
