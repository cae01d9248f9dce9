#include "api/reply.h"
#include "host/host_reply.h"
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

}  // namespace haldo
