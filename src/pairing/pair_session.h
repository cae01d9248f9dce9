// The one outstanding pairing code, with its expiry on the agent's wall clock.
#pragma once

#include <mutex>
#include <string>

#include "base/time_text.h"
#include "base/error.h"
#include "platform/random.h"

namespace haldo {

class pairSession {
 public:
  struct snapshot {
    bool active = false;
    std::string code;
    wallTime expiry{};
  };

  explicit pairSession(wallClock now, platform::randomSource random = platform::randomBytes);

  // A new code valid for pairCodeLifetime, replacing any earlier one (valid or not). Fails only when
  // the random source fails, and then leaves the earlier code as it was.
  result<snapshot> start();

  // The outstanding code, after clearing one whose expiry has passed. At the expiry instant itself
  // the code is still valid.
  snapshot active();

 private:
  wallClock now_;
  platform::randomSource random_;
  std::mutex pairMu;
  bool pairActive = false;
  std::string pairCode;
  wallTime pairExpiry{};
};

}  // namespace haldo
