// A request served as the agent serves it: through its route table, the router's one gate first,
// then the route's handler, run where it is called (a reply it would make on another thread is made
// at once: a request built by hand does not allow one). Handler tests call their group through this,
// so that the gates they see are the agent's.
#pragma once

#include "api/http_types.h"
#include "api/router.h"
#include "shell/route_table.h"
#include "store/state_store.h"

namespace haldo::testing {

inline httpResponse throughTable(const endpointGroups& groups, stateStore& states, const httpRequest& r) {
  router rt;
  addRoutes(rt, groups, states);
  httpResponse w;
  rt.serve(w, r);
  return w;
}

}  // namespace haldo::testing
