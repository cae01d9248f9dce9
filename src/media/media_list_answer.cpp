#include "media/media_list_answer.h"

#include "media/media_path.h"
#include "media/page_bounds.h"
#include "platform/unicode.h"

namespace haldo {

mediaListOutcome answerMediaList(const agentConfig& cfg, const mediaListRequest& request) {
  mediaListOutcome out;
  const std::string subPath = platform::trimUnicodeSpace(request.path);
  auto resolved = resolveMediaPath(cfg.MediaRoot, subPath);
  if (!resolved.ok()) return {mediaListResult::invalidPath, {}};

  const std::int64_t limit = parseLimit(request.limit);
  const std::int64_t offset = parseOffset(request.offset);
  auto listing = listMediaDir(resolved->full, resolved->rel, cfg, offset, limit);
  if (!listing.ok()) return {mediaListResult::folderUnavailable, {}};

  mediaListResponse& page = out.page;
  page.MediaRoot = cfg.MediaRoot;
  page.Path = resolved->rel;
  page.Entries = std::move(listing->page);
  page.TotalEntries = listing->totalEntries;
  page.TotalFiles = listing->totalFiles;
  page.TotalBytes = listing->totalBytes;
  page.Offset = offset;
  page.Limit = limit;
  return out;
}

}  // namespace haldo
