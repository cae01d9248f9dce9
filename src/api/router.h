// The route table the server serves, and its one gate. Paths are exact, for every method: a path not
// in canonical form is redirected (301) to its canonical form with the query kept; an unknown path
// gets the stock 404. Every route says which method it takes, where its handler runs, and whether it
// needs a pairing or refuses the agent's own requests; the router makes those checks once, from
// memory, before a handler runs or a request is queued, so that a refused request never waits for,
// nor holds, a worker, and no handler repeats them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/http_types.h"

namespace haldo {

struct route {
  std::string path;
  std::string_view method;          // the one method it takes, case kept
  workLane lane = workLane::none;   // none: the handler answers from memory, where the server reads
  bool paired = false;              // refused (403) until the agent is paired
  bool refusesOwn = false;          // a request the agent made itself (its User-Agent) gets 508
  handlerFunc handler;              // one of the two: a handler that replies before it returns,
  laterHandlerFunc later = nullptr; // or one that sends its reply later (never of lane none)
};

// What the gate reads besides the request: whether the agent is paired now, and the User-Agent of
// the agent's own outgoing requests.
struct routeGates {
  std::function<bool()> isPaired;  // when empty, a route that needs a pairing refuses every request
  std::string ownUserAgent;
};

class router {
 public:
  void setGates(routeGates gates);
  void add(route r);
  void add(std::vector<route> table);

  // The route of `r` and its checks: the reply already made in `w` (redirect, 404, a refusal), or
  // the handler and its lane.
  routeStep find(httpResponse& w, const httpRequest& r) const;

  // find(), then the handler where it is called, whatever its lane, waiting for a reply sent later:
  // for callers without workers.
  void serve(httpResponse& w, const httpRequest& r) const;

 private:
  routeGates gates_;
  std::unordered_map<std::string, route> routes_;
};

// The stock replies of the router.
void writeNotFound(httpResponse& w);
void writeRedirect(httpResponse& w, const httpRequest& r, const std::string& location, int status);

}  // namespace haldo
