// The /host reply with its two-second cache on the wall clock. hostMu is held only to test and
// copy out the cache and to store a new reply; the probes run with no lock held, so concurrent
// misses each compute and the last store wins.
#include "host/host_reply.h"
#include "platform/system.h"
#include "shell/program.h"

namespace haldo {

namespace {
constexpr auto hostCacheLife = std::chrono::seconds(2);
}

result<hostResponse> program::getHostSnapshot() {
  const wallTime now = options.now();
  {
    std::lock_guard lock(hostMu);
    // A negative age (the clock was set back) also counts as fresh.
    if (hostCacheAt != wallTime{} && now - hostCacheAt < hostCacheLife) return hostCache;
  }

  result<hostInfo> info = hostProbe();
  if (!info.ok()) return info.err();
  const hostIdentity identity{platform::hostName(), platform::processId(), platform::liveThreadCount()};
  hostResponse reply = buildHostResponse(*info, identity, now);

  {
    std::lock_guard lock(hostMu);
    hostCache = reply;
    hostCacheAt = now;
  }
  return reply;
}

}  // namespace haldo
