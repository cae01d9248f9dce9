#include "shell/route_gate.h"

#include "api/reply.h"

namespace haldo {

gateFunc routeGate(std::string_view method, stateStore* pairing) {
  return [method, pairing](httpResponse& w, const httpRequest& r) {
    return allowMethod(w, r, method) && (!pairing || requirePaired(w, pairing->isPaired()));
  };
}

}  // namespace haldo
