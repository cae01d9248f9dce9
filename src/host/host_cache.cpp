/*
 * Serves host snapshots from a short-lived cache, running the probe outside the lock.
 */
#include "host/host_cache.h"

#include "host/host_reply.h"
#include "platform/system.h"

namespace haldo {

namespace {
constexpr auto hostCacheLife = std::chrono::seconds(2);
}

hostCache::hostCache(wallClock now, probeFn probe) : now_(std::move(now)), probe_(std::move(probe)) {}

result<hostResponse> hostCache::snapshot() {
  const wallTime now = now_();
  {
    std::lock_guard lock(hostMu);
    // A default cachedAt_ means that nothing has been stored yet.
    if (cachedAt_ != wallTime{} && now - cachedAt_ < hostCacheLife) return cached_;
  }

  result<hostInfo> info = probe_();
  if (!info.ok()) return info.err();
  const hostIdentity identity{platform::hostName(), platform::processId(), platform::liveThreadCount()};
  hostResponse reply = buildHostResponse(*info, identity, now);

  {
    std::lock_guard lock(hostMu);
    cached_ = reply;
    // The stamp is the time read before probing, so the probe's own duration counts toward the
    // entry's age.
    cachedAt_ = now;
  }
  return reply;
}

}  // namespace haldo
