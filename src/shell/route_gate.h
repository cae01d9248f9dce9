// The checks a blocking handler makes first, from memory, made again on the I/O thread before its
// request is queued: the method gate, then the pairing gate where the endpoint has one. The handler
// still makes them itself, so a change in between (a pairing) is seen.
#pragma once

#include <string_view>

#include "api/router.h"
#include "store/state_store.h"

namespace haldo {

// The method gate alone when `pairing` is null, else the method gate and then the pairing gate.
gateFunc routeGate(std::string_view method, stateStore* pairing);

}  // namespace haldo
