#include "platform/dir_batch.h"

#include <algorithm>
#include <cstring>

namespace haldo::platform {

std::string_view sortedBatch::name(std::size_t i) const {
  const slot& s = slots_[i];
  return {arena_.data() + s.offset + (s.hasInfo ? infoBytes : 0), s.length};
}

entryInfo sortedBatch::info(std::size_t i) const {
  const slot& s = slots_[i];
  std::int64_t size = 0, nanos = 0;
  if (s.hasInfo) {
    std::memcpy(&size, arena_.data() + s.offset, 8);
    std::memcpy(&nanos, arena_.data() + s.offset + 8, 8);
  }
  entryInfo out;
  out.size = size;
  out.modTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos)));
  return out;
}

std::size_t sortedBatch::bytesHeld() const { return arena_.capacity() + slots_.capacity() * sizeof(slot); }

std::size_t sortedBatch::cost(std::string_view name) { return sizeof(slot) + infoBytes + name.size(); }

bool sortedBatch::fits(std::size_t recordBytes, std::size_t budget) {
  const bool arenaFull = arena_.size() + recordBytes > arena_.capacity();
  const bool slotsFull = slots_.size() == slots_.capacity();
  if (!arenaFull && !slotsFull) return true;
  std::size_t arenaCap = arena_.capacity(), slotCap = slots_.capacity();
  if (arenaFull) arenaCap = std::max({arenaCap * 2, arena_.size() + recordBytes, std::size_t{4096}});
  if (slotsFull) slotCap = std::max(slotCap * 2, std::size_t{256});
  // A window whose count holds it well inside the budget grows by doubling alone: taking the whole
  // budget ahead would be memory it never needs.
  const std::size_t records = slots_.size() + 1;
  const std::size_t perRecord = (arena_.size() + recordBytes) / records + sizeof(slot);
  const bool countBounds = maxCount_ != unlimited && maxCount_ <= budget / perRecord / 4;
  const std::size_t growth = arenaCap + slotCap * sizeof(slot);
  if (budget != unlimited && (growth > budget || (!countBounds && growth > budget / 4))) {
    // A wide folder: take the whole budget now, split as names and slots have used it so far, so
    // that no later growth copies the buffers (pages not yet written cost no memory).
    const std::size_t used = arena_.size() + recordBytes + (slots_.size() + 1) * sizeof(slot);
    const double arenaShare = static_cast<double>(arena_.size() + recordBytes) / static_cast<double>(used);
    arenaCap = std::max(arena_.capacity(), static_cast<std::size_t>(static_cast<double>(budget) * arenaShare));
    slotCap = std::max(slots_.capacity(), (budget - std::min(budget, arenaCap)) / sizeof(slot));
    // Slots already beyond their share leave the arena that much less: the two stay within the budget.
    arenaCap = std::max(arena_.capacity(), std::min(arenaCap, budget - std::min(budget, slotCap * sizeof(slot))));
    const bool enough = arenaCap >= arena_.size() + recordBytes && slotCap > slots_.size();
    // Growth beyond the budget is refused while dropping names can still make room.
    if (!enough && slots_.size() >= 2) return false;
    if (!enough) {
      arenaCap = std::max(arenaCap, arena_.size() + recordBytes);
      slotCap = std::max(slotCap, slots_.size() + 1);
    }
  }
  arena_.reserve(arenaCap);
  slots_.reserve(slotCap);
  return true;
}

void sortedBatch::append(std::string_view name, entryKind kind, const entryInfo* info) {
  slot s{};
  s.offset = static_cast<std::uint32_t>(arena_.size());
  s.length = static_cast<std::uint16_t>(name.size());
  s.kind = static_cast<std::uint8_t>(kind);
  s.hasInfo = info ? 1 : 0;
  if (info) {
    const std::int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(info->modTime.time_since_epoch()).count();
    char buf[infoBytes];
    std::memcpy(buf, &info->size, 8);
    std::memcpy(buf + 8, &nanos, 8);
    arena_.append(buf, infoBytes);
  }
  arena_.append(name.data(), name.size());
  slots_.append(&s, 1);
}

void sortedBatch::sortByName() {
  std::sort(slots_.begin(), slots_.end(), [this](const slot& a, const slot& b) {
    const std::string_view x(arena_.data() + a.offset + (a.hasInfo ? infoBytes : 0), a.length);
    const std::string_view y(arena_.data() + b.offset + (b.hasInfo ? infoBytes : 0), b.length);
    return x < y;  // char_traits<char> compares as unsigned char: byte order
  });
}

void sortedBatch::keepSmallest(std::size_t keep, std::string& limit) {
  // Only the split point is needed here, not the order: the run is sorted once, when the pass ends.
  const auto byName = [this](const slot& a, const slot& b) {
    return std::string_view(arena_.data() + a.offset + (a.hasInfo ? infoBytes : 0), a.length) <
           std::string_view(arena_.data() + b.offset + (b.hasInfo ? infoBytes : 0), b.length);
  };
  std::nth_element(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(keep), slots_.end(), byName);
  limit.assign(name(keep));
  slots_.resize(keep);
  // Close the gaps the dropped records left, moving the kept ones down in arena order.
  std::sort(slots_.begin(), slots_.end(), [](const slot& a, const slot& b) { return a.offset < b.offset; });
  std::size_t w = 0;
  for (slot& s : slots_) {
    const std::size_t len = s.length + (s.hasInfo ? infoBytes : 0);
    if (s.offset != w) std::memmove(arena_.data() + w, arena_.data() + s.offset, len);
    s.offset = static_cast<std::uint32_t>(w);
    w += len;
  }
  arena_.resize(w);
}

void sortedBatch::start(std::size_t budget, std::size_t maxCount) {
  arena_.clear();
  slots_.clear();
  budget_ = budget;
  maxCount_ = std::max<std::size_t>(1, maxCount);
  cutoff_.clear();
  hasCutoff_ = false;
  pastCount_.clear();
  hasPastCount_ = false;
}

bool sortedBatch::wants(std::string_view name) const {
  return (!hasCutoff_ || name < cutoff_) && (!hasPastCount_ || name < pastCount_);
}

void sortedBatch::offer(std::string_view name, entryKind kind, const entryInfo* info) {
  if (!wants(name)) return;
  const std::size_t record = name.size() + (info ? infoBytes : 0);
  if (!fits(record, budget_)) {
    // Half is dropped: room for the names below the cutoff, without selecting again too often.
    keepSmallest(std::max<std::size_t>(1, slots_.size() - std::max<std::size_t>(1, slots_.size() / 2)), cutoff_);
    hasCutoff_ = true;
    if (name >= cutoff_) return;
    if (!fits(record, budget_)) fits(record, unlimited);  // one oversized record still has to go through
  }
  append(name, kind, info);
  // Names past the count are never needed; they go once a quarter more than the count is held
  // (at least 16 more), so that selecting stays rare while the memory written stays near the count.
  if (maxCount_ != unlimited && slots_.size() > maxCount_ &&
      slots_.size() - maxCount_ >= std::max<std::size_t>(16, maxCount_ / 4)) {
    keepSmallest(maxCount_, pastCount_);
    hasPastCount_ = true;
  }
}

void sortedBatch::finish() {
  sortByName();
  if (slots_.size() > maxCount_) {
    pastCount_.assign(name(maxCount_));
    hasPastCount_ = true;
    slots_.resize(maxCount_);
  }
}

error sortedBatch::fill(detail::dirStream& stream, bool hasAfter, std::string_view afterName, std::size_t budget) {
  const std::string after(afterName);  // may point into this batch's arena
  start(budget);
  if (hasAfter)
    if (auto err = stream.rewind()) return err;
  detail::rawEntry e;
  while (true) {
    auto more = stream.next(e);
    if (!more.ok()) return more.err();
    if (!*more) break;
    if (hasAfter && e.name <= after) continue;
    offer(e.name, e.kind, e.hasInfo ? &e.info : nullptr);
  }
  finish();
  return {};
}

}  // namespace haldo::platform
