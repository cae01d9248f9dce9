// The agent's routes, one line each: path, method, lane, pairing, whether the agent's own requests
// are refused, and the handler. The program serves this table; tests serve the same one, so a
// route's gate cannot differ between them.
#pragma once

#include <vector>

#include "api/router.h"
#include "shell/host_endpoints.h"
#include "shell/media_endpoints.h"
#include "shell/pair_endpoints.h"
#include "shell/qb_endpoints.h"
#include "shell/status_endpoints.h"
#include "store/state_store.h"

namespace haldo {

// The endpoint groups the table names; a group left null has no routes (a test of one group).
struct endpointGroups {
  statusEndpoints* status = nullptr;
  pairEndpoints* pairing = nullptr;
  mediaEndpoints* media = nullptr;
  hostEndpoints* host = nullptr;
  qbEndpoints* qb = nullptr;
};

std::vector<route> routeTable(const endpointGroups& groups);

// Puts the table in `rt`, with the pairing gate reading `states`.
void addRoutes(router& rt, const endpointGroups& groups, stateStore& states);

}  // namespace haldo
