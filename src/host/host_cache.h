// The /host reply with its two-second cache on the wall clock. hostMu is held only to test and copy
// out the cache and to store a new reply; the probes run with no lock held, so concurrent misses each
// compute and the last store wins.
#pragma once

#include <functional>
#include <mutex>

#include "base/time_text.h"
#include "host/host_response.h"
#include "base/error.h"
#include "host/host_figures.h"

namespace haldo {

class hostCache {
 public:
  // The source of the raw figures: the system's probes in the agent, the test's own in tests.
  using probeFn = std::function<result<hostInfo>()>;

  hostCache(wallClock now, probeFn probe);

  // The cached reply while it is younger than two seconds (a negative age, the clock set back, also
  // counts as fresh), else a new one from the probes. A failed probe is returned and not cached.
  result<hostResponse> snapshot();

 private:
  wallClock now_;
  probeFn probe_;
  std::mutex hostMu;
  hostResponse cached_;
  wallTime cachedAt_{};
};

}  // namespace haldo
