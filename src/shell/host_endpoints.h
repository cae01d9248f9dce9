// GET /host: the host's figures, cached two seconds, behind the pairing gate.
#pragma once

#include "api/http_types.h"
#include "host/host_cache.h"
#include "store/state_store.h"

namespace haldo {

class hostEndpoints {
 public:
  hostEndpoints(stateStore& states, hostCache& host);


  void handleHost(httpResponse& w, const httpRequest& r);

 private:
  stateStore& states_;
  hostCache& host_;
};

}  // namespace haldo
