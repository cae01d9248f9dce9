#include "media/folder_pages.h"

#include <algorithm>
#include <optional>

#include "base/time_text.h"
#include "media/entry_filters.h"
#include "media/media_path.h"
#include "platform/dir_batch.h"
#include "platform/dirs.h"
#include "base/win_path.h"

namespace haldo {

namespace {

int elementCount(const std::string& rel) {
  if (rel.empty()) return 0;
  return 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

using platform::sortedBatch;

mediaFileInfo pageEntry(const sortedBatch& held, std::size_t i, const std::string& relBase) {
  mediaFileInfo f;
  f.Name = std::string(held.name(i));
  f.Relative = relBase.empty() ? f.Name : winpath::joinPath(relBase, f.Name);
  std::replace(f.Relative.begin(), f.Relative.end(), '\\', '/');
  const platform::entryInfo info = held.info(i);
  f.Size = info.size;
  f.ModTime = formatTimestamp(info.modTime);
  f.IsDir = held.kind(i) == platform::entryKind::folder;
  return f;
}

// Where a later pass starts in byte order, and how many entries are certainly below that; where
// the page certainly ends ("": not known).
struct pageSeek {
  std::string from;
  std::int64_t fromRank = 0;
  std::string to;
};

std::size_t windowCount(std::int64_t wanted) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(wanted, 1, std::int64_t{1} << 24));
}

// The first pass holds the summary as well: its windows, one per page, share a third of the budget.
std::size_t firstPassWindow(std::size_t windowBytes, std::size_t pages) {
  return windowBytes / 3 / std::max<std::size_t>(1, pages);
}

// Appends to `page` those of `held` (finished, the first of rank `rank`) that fall on the page.
void takePage(const sortedBatch& held, std::int64_t rank, std::int64_t offset, std::int64_t pageSize,
              const std::string& relBase, std::vector<mediaFileInfo>& page) {
  for (std::size_t i = 0; i < held.size(); ++i, ++rank)
    if (rank >= offset && static_cast<std::int64_t>(page.size()) < pageSize) page.push_back(pageEntry(held, i, relBase));
}

// One page being looked for, through the passes.
struct pageHunt {
  std::int64_t offset = 0;
  std::int64_t pageSize = 0;
  std::int64_t pageEnd = 0;
  std::optional<sortedBatch> early;   // the first pass's window, while it has not let names go
  pageSeek seek;
  std::optional<sortedBatch> window;  // a later pass's
  std::int64_t below = 0;            // entries below seek.from in this pass
  bool done = false;
};

// The current entry's filter verdict and metadata, each looked up at most once however many pages
// ask.
class entryLook {
 public:
  entryLook(platform::folderCursor& cursor, const entryFilters& filters, std::string_view name,
            platform::entryKind kind)
      : cursor_(cursor), filters_(filters), name_(name), kind_(kind) {}
  bool kept() {
    if (!kept_) kept_ = filters_.keeps(name_, kind_);
    return *kept_;
  }
  const result<platform::entryInfo>& info() {
    if (!info_) info_.emplace(cursor_.info());
    return *info_;
  }
  // Offers the entry, with its metadata, to `window`.
  void offerTo(sortedBatch& window) { window.offer(name_, kind_, &*info()); }

 private:
  platform::folderCursor& cursor_;
  const entryFilters& filters_;
  std::string_view name_;
  platform::entryKind kind_;
  std::optional<bool> kept_;
  std::optional<result<platform::entryInfo>> info_;
};

// Shows each entry of one pass to `visit`; the error of a failed read.
template <class Visit>
error eachEntry(platform::folderCursor& cursor, Visit&& visit) {
  std::string_view name;
  platform::entryKind kind{};
  while (true) {
    auto more = cursor.next(name, kind);
    if (!more.ok()) return more.err();
    if (!*more) return {};
    visit(name, kind);
  }
}

// What every pass over the folder works with.
struct passes {
  platform::folderCursor& cursor;
  const entryFilters& filters;
  const std::string& relBase;
  std::size_t windowBytes;
};

// One hunt per requested page; the first pass's windows share a third of the budget.
std::vector<pageHunt> startHunts(const std::vector<pageRequest>& pages, std::size_t windowBytes) {
  std::vector<pageHunt> hunts(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pageHunt& h = hunts[i];
    h.offset = std::max<std::int64_t>(pages[i].offset, 0);
    h.pageSize = std::max<std::int64_t>(pages[i].limit, 0);
    // The offset has no upper bound: the page's end saturates.
    h.pageEnd = h.offset >= INT64_MAX - h.pageSize ? INT64_MAX : h.offset + h.pageSize;
    h.early.emplace();
    h.early->start(firstPassWindow(windowBytes, pages.size()), windowCount(h.pageEnd));
  }
  return hunts;
}

// The first pass counts the totals and reads every entry's metadata. It sums up the names in
// bounded memory, to find where each page lies in byte order, and keeps a page itself while it
// can: a page near the start of the folder then takes no second pass.
error firstPass(const passes& p, std::size_t summaryLevelSize, std::vector<pageHunt>& hunts,
                std::vector<mediaListing>& out) {
  mediaListing totals;
  rankSummary summary(summaryLevelSize);
  auto err = eachEntry(p.cursor, [&](std::string_view name, platform::entryKind kind) {
    entryLook entry(p.cursor, p.filters, name, kind);
    if (!entry.kept()) return;
    const auto& info = entry.info();
    if (!info.ok()) return;  // gone or unreadable since the listing: left out, counted nowhere
    ++totals.totalEntries;
    if (kind != platform::entryKind::folder) {
      ++totals.totalFiles;
      totals.totalBytes += info->size;
    }
    summary.add(name);
    for (auto& h : hunts) {
      if (!h.early || !h.early->wants(name)) continue;
      entry.offerTo(*h.early);
      // Once it lets names go, a second pass is needed anyway: the window's memory and work are
      // better spent there.
      if (h.early->cut()) h.early.reset();
    }
  });
  if (err) return err;
  // Each page is now either done (past the end, or held whole by its window) or placed in byte
  // order for the later passes.
  for (std::size_t i = 0; i < hunts.size(); ++i) {
    pageHunt& h = hunts[i];
    out[i] = totals;
    out[i].passes = 1;
    if (h.offset >= totals.totalEntries) {
      h.done = true;
    } else if (h.early) {
      h.early->finish();
      takePage(*h.early, 0, h.offset, h.pageSize, p.relBase, out[i].page);
      h.done = true;
    } else {
      auto from = summary.atOrBelow(h.offset);
      h.seek.from = std::move(from.name);
      h.seek.fromRank = from.minRank;
      h.seek.to = summary.atOrAbove(h.pageEnd);
    }
    h.early.reset();
  }
  return {};
}

// A later pass reads no metadata but for the names it keeps: the names below a page's `from` are
// only counted, those at or above its `to` are past it. A page whose window had to let names go
// takes another pass, which goes on above the last name it held.
error laterPass(const passes& p, std::vector<pageHunt>& hunts, std::vector<mediaListing>& out) {
  if (auto err = p.cursor.rewind()) return err;
  for (std::size_t i = 0; i < hunts.size(); ++i) {
    pageHunt& h = hunts[i];
    if (h.done) continue;
    ++out[i].passes;
    if (!h.window) h.window.emplace();
    h.window->start(p.windowBytes, windowCount(h.pageEnd - h.seek.fromRank));
    h.below = 0;
  }
  auto err = eachEntry(p.cursor, [&](std::string_view name, platform::entryKind kind) {
    entryLook entry(p.cursor, p.filters, name, kind);
    for (auto& h : hunts) {
      if (h.done) continue;
      if (name < h.seek.from) {
        if (entry.kept()) ++h.below;
        continue;
      }
      if (!h.seek.to.empty() && name >= h.seek.to) continue;
      if (!h.window->wants(name) || !entry.kept() || !entry.info().ok()) continue;
      entry.offerTo(*h.window);
    }
  });
  if (err) return err;
  for (std::size_t i = 0; i < hunts.size(); ++i) {
    pageHunt& h = hunts[i];
    if (h.done) continue;
    sortedBatch& held = *h.window;
    held.finish();
    if (held.size() == 0) {
      h.done = true;
      h.window.reset();
      continue;
    }
    h.seek.from = held.name(held.size() - 1);
    h.seek.from.push_back('\0');  // just above it: no name holds a NUL
    h.seek.fromRank = h.below + static_cast<std::int64_t>(held.size());
    takePage(held, h.below, h.offset, h.pageSize, p.relBase, out[i].page);
    h.done = !held.cut() || static_cast<std::int64_t>(out[i].page.size()) >= h.pageSize;
    if (h.done) h.window.reset();
  }
  return {};
}

}  // namespace

result<std::vector<mediaListing>> listFolderPages(const std::string& dirPath, const std::string& relBase,
                                                  const agentConfig& cfg, const std::vector<pageRequest>& pages,
                                                  std::size_t windowBytes, std::size_t summaryLevelSize) {
  // The root must still be the folder it was at load, and the elements below it must be real
  // folders: the path was confined on its text, and a link there would lead the listing out of
  // the root.
  const mediaRootCheck root = mediaRootOf(cfg);
  if (root.err) return root.err;
  auto folder = platform::openFolderCursor(dirPath, elementCount(relBase), root.identity);
  if (!folder.ok()) return folder.err();
  const entryFilters filters(cfg);
  const passes p{*folder, filters, relBase, windowBytes};

  std::vector<mediaListing> out(pages.size());
  std::vector<pageHunt> hunts = startHunts(pages, windowBytes);
  if (auto err = firstPass(p, summaryLevelSize, hunts, out)) return err;
  while (std::any_of(hunts.begin(), hunts.end(), [](const pageHunt& h) { return !h.done; }))
    if (auto err = laterPass(p, hunts, out)) return err;
  return out;
}

}  // namespace haldo
