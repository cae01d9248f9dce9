// GET /health: who and what is running, since when. No pairing gate.
#pragma once

#include "api/http_types.h"
#include "base/time_text.h"

namespace haldo {

// The facts of this run that /health reports, written before the server starts, then only read.
struct runFacts {
  wallTime startedAt{};  // zero until the first successful start
  bool serviceMode = false;
};

class statusEndpoints {
 public:
  // `facts` is read at every request: it must outlive the group.
  statusEndpoints(const runFacts& facts, wallClock now);


  void handleHealth(httpResponse& w, const httpRequest& r);

 private:
  const runFacts& facts_;
  wallClock now_;
};

}  // namespace haldo
