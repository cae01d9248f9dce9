#include "platform/dir_batch.h"
#include "platform/dir_stream.h"
#include "platform/dirs.h"
#include "platform/folder_seams.h"

namespace haldo::platform {

// Defined here rather than in the header because destroying or moving the unique_ptr members needs
// the complete types behind them.
folderEntries::folderEntries() = default;
folderEntries::~folderEntries() = default;
folderEntries::folderEntries(folderEntries&&) noexcept = default;
folderEntries& folderEntries::operator=(folderEntries&&) noexcept = default;

// A default-constructed or moved-from object has no batch and counts as empty; name, kind and info
// need an index below this size.
std::size_t folderEntries::size() const { return batch_ ? batch_->size() : 0; }
std::string_view folderEntries::name(std::size_t i) const { return batch_->name(i); }
entryKind folderEntries::kind(std::size_t i) const { return batch_->kind(i); }

result<entryInfo> folderEntries::info(std::size_t i) const {
  if (batch_->hasInfo(i)) return batch_->info(i);
  return stream_->info(batch_->name(i));
}

result<folderEntries> readFolder(const std::string& path, int linkFreeTail, const folderIdentity* baseIs) {
  beforeFolderOpen(path);
  auto stream = detail::dirStream::open(path, linkFreeTail, baseIs);
  if (!stream.ok()) return stream.err();
  folderEntries out;
  out.stream_ = std::move(*stream);
  out.batch_ = std::make_unique<sortedBatch>();
  if (auto err = fillBatch(*out.batch_, *out.stream_, false, {}, sortedBatch::unlimited)) return err;
  return out;
}

struct folderCursor::state {
  std::unique_ptr<detail::dirStream> stream;
  detail::rawEntry current;
};

folderCursor::folderCursor() = default;
folderCursor::~folderCursor() = default;
folderCursor::folderCursor(folderCursor&&) noexcept = default;
folderCursor& folderCursor::operator=(folderCursor&&) noexcept = default;

result<bool> folderCursor::next(std::string_view& name, entryKind& kind) {
  auto more = s_->stream->next(s_->current);
  // At the end or on failure the caller's name and kind stay untouched.
  if (!more.ok() || !*more) return more;
  name = s_->current.name;
  kind = s_->current.kind;
  return true;
}

result<entryInfo> folderCursor::info() const {
  if (s_->current.hasInfo) return s_->current.info;
  return s_->stream->info(s_->current.name);
}

error folderCursor::rewind() { return s_->stream->rewind(); }

result<folderCursor> openFolderCursor(const std::string& path, int linkFreeTail, const folderIdentity* baseIs) {
  beforeFolderOpen(path);
  auto stream = detail::dirStream::open(path, linkFreeTail, baseIs);
  if (!stream.ok()) return stream.err();
  folderCursor out;
  out.s_ = std::make_unique<folderCursor::state>();
  out.s_->stream = std::move(*stream);
  return out;
}

error errNotSameFolder(const std::string& path) {
  // Each call builds a new error without a system code, so error::is does not match the results of
  // two calls.
  return error("open " + path + ": not the same folder as before (it was replaced)");
}

}  // namespace haldo::platform
