// The walk of the whole media library: files that pass the entry filters, and their bytes.
#pragma once

#include <cstdint>

#include "media/scan_sync.h"
#include "base/error.h"
#include "platform/walk_progress.h"
#include "store/agent_config.h"

namespace haldo {

struct scanTotals {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  error err;  // the first failure, "context canceled" when stopped; the counts mean nothing then
};

// Walks cfg.MediaRoot as configured: folders down to cfg.Scan.MaxDepth levels are entered (files
// one level deeper still count), excluded folders (the root included) are skipped with their
// contents, links below the root are never entered and count as files only when followed. With
// the root's identity from the load (cfg.mediaRootIdentity), the root must still be that folder
// (a root configured as a link is walked); without it, a root that is a link is not entered. The
// token is polled at every entry. Keeps two counters and nothing else. With `progress` the walk
// tells a watcher where it is (the root first, while its identity is checked).
scanTotals scanMedia(const cancelToken& ctx, const agentConfig& cfg, platform::walkProgress* progress = nullptr);

}  // namespace haldo
