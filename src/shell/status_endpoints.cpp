#include "shell/status_endpoints.h"

#include "api/health.h"
#include "api/reply.h"
#include "platform/system.h"

namespace haldo {

statusEndpoints::statusEndpoints(const runFacts& facts, wallClock now) : facts_(facts), now_(std::move(now)) {}

void statusEndpoints::handleHealth(httpResponse& w, const httpRequest&) {
  writeJSON(w, 200,
            healthReply({platform::hostName(), platform::processId(), facts_.startedAt, now_(), facts_.serviceMode}));
}

}  // namespace haldo
