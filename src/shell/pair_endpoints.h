// The pairing endpoints, over the pairing code and the state store: four open ones, and the
// revocation, which only a paired agent takes (the route table's gate). None reads the body or the
// query, none logs.
#pragma once

#include "api/http_types.h"
#include "base/time_text.h"
#include "pairing/pair_session.h"
#include "store/state_store.h"

namespace haldo {

class pairEndpoints {
 public:
  pairEndpoints(pairSession& session, stateStore& states, wallClock now);


  void handlePairStart(httpResponse& w, const httpRequest& r);
  void handlePairStatus(httpResponse& w, const httpRequest& r);
  void handlePairApprove(httpResponse& w, const httpRequest& r);
  void handlePairInfo(httpResponse& w, const httpRequest& r);
  void handlePairRevoke(httpResponse& w, const httpRequest& r);

 private:
  pairSession& session_;
  stateStore& states_;
  wallClock now_;
};

}  // namespace haldo
