/*
 * Turns a raw query into one page of a folder. The path is resolved first, then the bounds are
 * read and the folder is listed; a refusal at either step returns at once with its status, a
 * message and an empty reply.
 */
#include "media/media_list_answer.h"

#include "media/media_path.h"
#include "media/page_bounds.h"
#include "media/query_form.h"
#include "platform/unicode.h"

namespace haldo {

mediaListAnswer answerMediaList(const agentConfig& cfg, std::string_view rawQuery) {
  mediaListAnswer out;
  const std::string subPath = platform::trimUnicodeSpace(formValue(rawQuery, "path"));
  auto resolved = resolveMediaPath(cfg.MediaRoot, subPath);
  if (!resolved.ok()) return {400, "invalid path", {}};

  const std::int64_t limit = parseLimit(formValue(rawQuery, "limit"));
  const std::int64_t offset = parseOffset(formValue(rawQuery, "offset"));
  auto listing = listMediaDir(resolved->full, resolved->rel, cfg, offset, limit);
  if (!listing.ok()) return {500, "media directory unavailable", {}};

  mediaListResponse& reply = out.reply;
  reply.MediaRoot = cfg.MediaRoot;
  reply.Path = resolved->rel;
  reply.Entries = std::move(listing->page);
  reply.TotalEntries = listing->totalEntries;
  reply.TotalFiles = listing->totalFiles;
  reply.TotalBytes = listing->totalBytes;
  // The bounds reported are the ones applied: a request for limit=5000 reads back 1000.
  reply.Offset = offset;
  reply.Limit = limit;
  return out;
}

}  // namespace haldo
