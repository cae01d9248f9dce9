// GET /media/list: one page of one folder under the media root.
#include "api/reply.h"
#include "media/media_listing.h"
#include "media/media_path.h"
#include "media/page_bounds.h"
#include "media/query_form.h"
#include "platform/unicode.h"
#include "shell/program.h"

namespace haldo {

void program::handleMediaList(httpResponse& w, const httpRequest& r) {
  // Both checks end the handler when they return false, so a request that fails one reaches
  // neither the configuration nor the disk.
  if (!allowMethod(w, r, "GET")) return;
  if (!requirePaired(w, isPaired())) return;
  auto cfg = getConfig();
  if (!cfg.ok()) return writeError(w, "media config unavailable", 500);

  // Trimmed after decoding, so "+Movies%20" asks for "Movies". An absent path gives "", which
  // resolves to the root itself.
  const std::string subPath = platform::trimUnicodeSpace(formValue(r.rawQuery, "path"));
  auto resolved = resolveMediaPath(cfg->MediaRoot, subPath);
  if (!resolved.ok()) return writeError(w, "invalid path", 400);

  // Bad bounds never refuse the request: limit=abc lists with 200 and offset=-5 with 0.
  const std::int64_t limit = parseLimit(formValue(r.rawQuery, "limit"));
  const std::int64_t offset = parseOffset(formValue(r.rawQuery, "offset"));
  auto listing = listMediaDir(resolved->full, resolved->rel, *cfg, offset, limit);
  if (!listing.ok()) return writeError(w, "media directory unavailable", 500);

  mediaListResponse reply;
  // Root, filters and this field all come from the one cfg read above, so the reply names the root
  // that was listed.
  reply.MediaRoot = cfg->MediaRoot;
  reply.Path = resolved->rel;
  reply.Entries = std::move(listing->page);
  reply.TotalEntries = listing->totalEntries;
  reply.TotalFiles = listing->totalFiles;
  reply.TotalBytes = listing->totalBytes;
  reply.Offset = offset;
  reply.Limit = limit;
  writeJSON(w, 200, toJSON(reply));
}

}  // namespace haldo
