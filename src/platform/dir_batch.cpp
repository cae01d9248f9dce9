#include "platform/dir_batch.h"

namespace haldo::platform {

error fillBatch(sortedBatch& batch, detail::dirStream& stream, bool hasAfter, std::string_view afterName,
                std::size_t budget) {
  const std::string after(afterName);  // may point into this batch's arena
  batch.start(budget);
  if (hasAfter)
    if (auto err = stream.rewind()) return err;
  detail::rawEntry e;
  while (true) {
    auto more = stream.next(e);
    if (!more.ok()) return more.err();
    if (!*more) break;
    if (hasAfter && e.name <= after) continue;
    batch.offer(e.name, e.kind, e.hasInfo ? &e.info : nullptr);
  }
  batch.finish();
  return {};
}

}  // namespace haldo::platform
