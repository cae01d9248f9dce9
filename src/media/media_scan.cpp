#include "media/media_scan.h"

#include <algorithm>

#include "media/entry_filters.h"
#include "media/media_path.h"
#include "platform/dirs.h"
#include "media/path_compare.h"

namespace haldo {

scanTotals scanMedia(const cancelToken& ctx, const agentConfig& cfg, platform::walkProgress* progress) {
  using platform::entryKind;
  using platform::walkStep;
  scanTotals out;
  if (cfg.MediaRoot.empty()) {
    out.err = error("media root not set");
    return out;
  }
  // The root must still be the folder it was at load (a root configured as a link is walked).
  if (progress) progress->reading(cfg.MediaRoot);
  const mediaRootCheck rootCheck = mediaRootOf(cfg);
  if (rootCheck.err) {
    out.err = rootCheck.err;
    return out;
  }
  const entryFilters filters(cfg);
  const std::string& root = cfg.MediaRoot;
  const std::int64_t maxDepth = cfg.Scan.MaxDepth;

  out.err = platform::walkTree(root, [&](std::string_view path, const platform::walkItem* item,
                                         const error& reported) -> walkStep {
    if (reported) return walkStep::stopWith(reported);
    if (ctx.cancelled()) return walkStep::stopWith(errCanceled());
    const entryKind kind = item->kind();
    if (kind == entryKind::folder) {
      // Depth: a folder d elements below the root is entered only while d <= MaxDepth.
      if (path != root && maxDepth > 0) {
        if (auto rel = winpath::relPath(root, path)) {
          const auto n = static_cast<std::int64_t>(std::count(rel->begin(), rel->end(), '\\'));
          if (maxDepth < n + 1) return walkStep::skip();
        }
      }
      if (filters.excludedFolder(item->name())) return walkStep::skip();
      return walkStep::proceed();
    }
    if (kind == entryKind::symlink && !filters.followSymlinks()) return walkStep::proceed();
    if (!filters.extensionAllowed(item->name())) return walkStep::proceed();
    auto info = item->info();
    if (!info.ok()) return walkStep::stopWith(info.err());
    ++out.files;
    out.bytes += info->size;
    return walkStep::proceed();
  }, platform::defaultWalkBudget, rootCheck.identity, progress);
  return out;
}

}  // namespace haldo
