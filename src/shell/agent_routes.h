// The agent's one route table: every endpoint with its handler on the program.
#pragma once

#include "api/router.h"

namespace haldo {

class program;

void addAgentRoutes(router& rt, program& p);

}  // namespace haldo
