#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dir_batch.h"
#include "platform/dir_stream.h"
#include "platform/dirs.h"
#include "platform/folder_seams.h"
#include "base/win_path.h"

namespace haldo::platform {

namespace {

using detail::dirStream;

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

// One open folder of the branch being walked: its stream, the sorted run of names being visited and
// where the walk stands in it. The walk keeps these on a stack of its own rather than on the call
// stack, so a tree of any depth fits in the thread's stack.
struct openFolder {
  openFolder(std::unique_ptr<dirStream> s, std::string p, bool clean, std::size_t b)
      : stream(std::move(s)), path(std::move(p)), pathClean(clean), budget(b) {}

  std::unique_ptr<dirStream> stream;
  std::string path;
  bool pathClean;
  std::size_t budget;  // what the ancestors leave of the walk's budget
  const walkItem* self = nullptr;  // the folder's own item: the root's, or `entry`
  std::optional<batchItem> entry;  // the folder as an entry of its parent (which is held still below)
  sortedBatch batch;
  std::string after;  // the last name of the previous pass
  bool hasAfter = false;
  bool needFill = true;
  std::size_t next = 0;  // index in `batch` of the next entry to visit
};

class walker {
 public:
  walker(const walkVisitor& visit, std::size_t budget, walkProgress* progress)
      : visit_(visit), floor_(std::min(maxFolderFloor, std::max<std::size_t>(budget / 16, 1))), progress_(progress) {}

  // Walks the contents of the open folder `stream` at `path`; `self` is the folder's own item.
  error walk(std::unique_ptr<dirStream> stream, const std::string& path, bool pathClean, const walkItem& self,
             std::size_t budget) {
    branch_.push_back(std::make_unique<openFolder>(std::move(stream), path, pathClean, budget));
    branch_.back()->self = &self;
    while (!branch_.empty()) {
      openFolder& f = *branch_.back();
      if (f.needFill) {
        if (progress_) progress_->reading(f.path);
        if (auto err = fillBatch(f.batch, *f.stream, f.hasAfter, f.after, std::max(f.budget, floor_))) {
          const walkStep step = visit_(f.path, f.self, err);
          if (step.answer == walkAnswer::stop) return step.err;
          branch_.pop_back();
          continue;
        }
        f.needFill = false;
        f.next = 0;
      }
      if (f.next == f.batch.size()) {  // this pass is done
        if (f.batch.complete() || f.batch.size() == 0) {
          branch_.pop_back();
          continue;
        }
        f.after.assign(f.batch.name(f.batch.size() - 1));
        f.hasAfter = true;
        f.needFill = true;
        continue;
      }
      const std::size_t i = f.next++;
      childPath(child_, f.path, f.pathClean, f.batch.name(i));
      const batchItem item(*f.stream, f.batch, i);
      if (progress_) progress_->step();
      const walkStep step = visit_(child_, &item, {});
      if (step.answer == walkAnswer::stop) return step.err;
      if (step.answer == walkAnswer::skipFolder || f.batch.kind(i) != entryKind::folder) continue;

      if (progress_) progress_->reading(child_);
      beforeFolderOpen(child_);
      auto sub = f.stream->openChild(f.batch.name(i), child_);
      if (!sub.ok()) {
        const walkStep again = visit_(child_, &item, sub.err());
        if (again.answer == walkAnswer::stop) return again.err;
        continue;
      }
      const std::size_t held = f.batch.bytesHeld();
      auto& c = branch_.emplace_back(
          std::make_unique<openFolder>(std::move(*sub), child_, true, f.budget > held ? f.budget - held : 0));
      c->entry.emplace(*f.stream, f.batch, i);
      c->self = &*c->entry;
    }
    return {};
  }

 private:
  const walkVisitor& visit_;
  std::size_t floor_;
  walkProgress* progress_;
  std::vector<std::unique_ptr<openFolder>> branch_;
  std::string child_;
};

}  // namespace

error walkTree(const std::string& root, const walkVisitor& visit, std::size_t memoryBudget,
               const folderIdentity* rootIs, walkProgress* progress) {
  if (progress) progress->reading(root);
  beforeFolderOpen(root);
  if (rootIs) {
    // The root as configured, a link there followed, as long as it is still the folder it was.
    auto stream = dirStream::open(root, 0, rootIs);
    auto rec = stream.ok() ? (*stream)->record() : result<pathRecord>(stream.err());
    if (!rec.ok()) {
      const walkStep step = visit(root, nullptr, rec.err());
      return step.answer == walkAnswer::stop ? step.err : error{};
    }
    const rootItem item(winpath::baseName(root), *rec);
    const walkStep step = visit(root, &item, {});
    if (step.answer == walkAnswer::stop) return step.err;
    if (step.answer == walkAnswer::skipFolder || rec->kind != entryKind::folder) return {};
    walker w(visit, memoryBudget, progress);
    return w.walk(std::move(*stream), root, winpath::cleanPath(root) == root, item, memoryBudget);
  }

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
  walker w(visit, memoryBudget, progress);
  return w.walk(std::move(*stream), root, winpath::cleanPath(root) == root, item, memoryBudget);
}

}  // namespace haldo::platform
