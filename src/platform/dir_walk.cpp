#include <algorithm>

#include "platform/dir_batch.h"
#include "platform/dir_stream.h"
#include "platform/dirs.h"
#include "platform/win_path.h"

namespace haldo::platform {

namespace {

using detail::dirStream;
using detail::sortedBatch;

// Each folder's sorted run gets what its ancestors leave of the walk's budget, never less than a
// floor (a sixteenth of the budget, at most 64 KiB); a wider folder is read in several passes.
constexpr std::size_t maxFolderFloor = std::size_t{64} << 10;

class rootItem final : public walkItem {
 public:
  rootItem(std::string name, pathRecord rec) : name_(std::move(name)), rec_(rec) {}
  std::string_view name() const override { return name_; }
  entryKind kind() const override { return rec_.kind; }
  result<entryInfo> info() const override { return rec_.info; }

 private:
  std::string name_;
  pathRecord rec_;
};

class batchItem final : public walkItem {
 public:
  batchItem(const dirStream& stream, const sortedBatch& batch, std::size_t i) : stream_(stream), batch_(batch), i_(i) {}
  std::string_view name() const override { return batch_.name(i_); }
  entryKind kind() const override { return batch_.kind(i_); }
  result<entryInfo> info() const override {
    if (batch_.hasInfo(i_)) return batch_.info(i_);
    return stream_.info(batch_.name(i_));
  }

 private:
  const dirStream& stream_;
  const sortedBatch& batch_;
  std::size_t i_;
};

// A name that joins by plain concatenation: no separator inside, not "." or "..".
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), winpath::isSeparator);
}

// `folder` joined with `name`, as the path rules join them; concatenation when that gives the same.
void childPath(std::string& out, const std::string& folder, bool folderClean, std::string_view name) {
  if (folderClean && plainName(name) && !folder.empty() && folder != "." && folder.back() != ':') {
    out.assign(folder);
    if (!winpath::isSeparator(folder.back())) out.push_back('\\');
    out.append(name);
    return;
  }
  out = winpath::joinPath(folder, name);
}

class walker {
 public:
  walker(const walkVisitor& visit, std::size_t budget)
      : visit_(visit), floor_(std::min(maxFolderFloor, std::max<std::size_t>(budget / 16, 1))) {}

  // Walks the contents of the open folder `stream` at `path`; `self` is the folder's own item.
  error folder(dirStream& stream, const std::string& path, bool pathClean, const walkItem& self,
               std::size_t budget) {
    sortedBatch batch;
    std::string after;
    bool hasAfter = false;
    std::string child;
    while (true) {
      if (auto err = batch.fill(stream, hasAfter, after, std::max(budget, floor_))) {
        const walkStep step = visit_(path, &self, err);
        return step.answer == walkAnswer::stop ? step.err : error{};
      }
      for (std::size_t i = 0; i < batch.size(); ++i) {
        childPath(child, path, pathClean, batch.name(i));
        const batchItem item(stream, batch, i);
        const walkStep step = visit_(child, &item, {});
        if (step.answer == walkAnswer::stop) return step.err;
        if (step.answer == walkAnswer::skipFolder || batch.kind(i) != entryKind::folder) continue;

        auto sub = stream.openChild(batch.name(i), child);
        if (!sub.ok()) {
          const walkStep again = visit_(child, &item, sub.err());
          if (again.answer == walkAnswer::stop) return again.err;
          continue;
        }
        const std::size_t held = batch.bytesHeld();
        if (auto err = folder(**sub, child, true, item, budget > held ? budget - held : 0)) return err;
      }
      if (batch.complete() || batch.size() == 0) return {};
      after.assign(batch.name(batch.size() - 1));
      hasAfter = true;
    }
  }

 private:
  const walkVisitor& visit_;
  std::size_t floor_;
};

}  // namespace

error walkTree(const std::string& root, const walkVisitor& visit, std::size_t memoryBudget) {
  auto rec = statNoFollow(root);
  if (!rec.ok()) {
    const walkStep step = visit(root, nullptr, rec.err());
    return step.answer == walkAnswer::stop ? step.err : error{};
  }
  const rootItem item(winpath::baseName(root), *rec);
  const walkStep step = visit(root, &item, {});
  if (step.answer == walkAnswer::stop) return step.err;
  if (step.answer == walkAnswer::skipFolder || rec->kind != entryKind::folder) return {};

  // The root's record said folder without following; open it the same way, so that a root
  // replaced by a link in the meantime is not entered either.
  auto stream = dirStream::open(root, 1);
  if (!stream.ok()) {
    const walkStep again = visit(root, &item, stream.err());
    return again.answer == walkAnswer::stop ? again.err : error{};
  }
  walker w(visit, memoryBudget);
  return w.folder(**stream, root, winpath::cleanPath(root) == root, item, memoryBudget);
}

}  // namespace haldo::platform
