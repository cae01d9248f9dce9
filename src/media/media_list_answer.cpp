#include "media/media_list_answer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "media/listing_queue.h"
#include "media/media_path.h"
#include "media/page_bounds.h"
#include "platform/unicode.h"

namespace haldo {

namespace {

// What a listing's answer is told with once its folder has been read.
struct pageFrame {
  std::string mediaRoot;
  std::string rel;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};

mediaListOutcome outcomeOf(const pageFrame& f, result<mediaListing> listing) {
  mediaListOutcome out;
  if (!listing.ok()) {
    if (listing.err().is(errListingNotAnswered()) || listing.err().is(errListingReadersBusy())) {
      out.result = mediaListResult::notAnswering;
      out.reason = listing.err().text();
    } else {
      out.result = mediaListResult::folderUnavailable;
    }
    return out;
  }
  out.result = mediaListResult::listed;
  mediaListResponse& page = out.page;
  page.MediaRoot = f.mediaRoot;
  page.Path = f.rel;
  page.Entries = std::move(listing->page);
  page.TotalEntries = listing->totalEntries;
  page.TotalFiles = listing->totalFiles;
  page.TotalBytes = listing->totalBytes;
  page.Offset = f.offset;
  page.Limit = f.limit;
  return out;
}

}  // namespace

void answerMediaList(listingQueue& queue, const agentConfig& cfg, const mediaListRequest& request,
                     std::chrono::steady_clock::time_point deadline, mediaListAnswer done) {
  const std::string subPath = platform::trimUnicodeSpace(request.path);
  auto resolved = resolveMediaPath(cfg.MediaRoot, subPath);
  if (!resolved.ok()) return done({mediaListResult::invalidPath, {}, {}});

  pageFrame frame{cfg.MediaRoot, resolved->rel, parseOffset(request.offset), parseLimit(request.limit)};
  const std::int64_t offset = frame.offset, limit = frame.limit;
  listMediaDir(queue, resolved->full, resolved->rel, cfg, offset, limit, deadline,
               [frame = std::move(frame), done = std::move(done)](result<mediaListing> listing) {
                 done(outcomeOf(frame, std::move(listing)));
               });
}

mediaListOutcome answerMediaList(listingQueue& queue, const agentConfig& cfg, const mediaListRequest& request,
                                 std::chrono::milliseconds within) {
  struct slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<mediaListOutcome> value;
  };
  auto s = std::make_shared<slot>();
  answerMediaList(queue, cfg, request, std::chrono::steady_clock::now() + within,
                  [s](mediaListOutcome o) {
                    std::lock_guard lock(s->mu);
                    s->value.emplace(std::move(o));
                    s->cv.notify_all();
                  });
  std::unique_lock lock(s->mu);
  s->cv.wait(lock, [&] { return s->value.has_value(); });
  return std::move(*s->value);
}

}  // namespace haldo
