// Exact-path routing for every method. A path that is not in canonical form is redirected (301) to
// its canonical form with the query kept; an unknown path gets the stock 404.
#pragma once

#include <string>
#include <unordered_map>

#include "api/http_types.h"

namespace haldo {

// A route's checks that need nothing but memory (method, pairing): false when it has written the
// refusal.
using gateFunc = std::function<bool(httpResponse&, const httpRequest&)>;

class router {
 public:
  // A handler of lane none answers from memory and runs on the I/O thread. One that may wait on disk
  // or network names its lane: its `gate` runs on the I/O thread before the request is queued (so a
  // refused request never waits for, nor holds, a worker), then the handler runs on a worker of the
  // lane.
  void handle(std::string path, handlerFunc handler, workLane lane = workLane::none, gateFunc gate = nullptr);

  void serve(httpResponse& w, const httpRequest& r) const;

 private:
  struct route {
    handlerFunc handler;
    workLane lane;
    gateFunc gate;
  };
  std::unordered_map<std::string, route> routes_;
};

// The stock replies of the router.
void writeNotFound(httpResponse& w);
void writeRedirect(httpResponse& w, const httpRequest& r, const std::string& location, int status);

}  // namespace haldo
