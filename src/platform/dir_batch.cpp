#include "platform/dir_batch.h"

#include <algorithm>
#include <cstring>

namespace haldo::platform::detail {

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

bool sortedBatch::fits(std::size_t recordBytes, std::size_t budget) {
  const bool arenaFull = arena_.size() + recordBytes > arena_.capacity();
  const bool slotsFull = slots_.size() == slots_.capacity();
  if (!arenaFull && !slotsFull) return true;
  std::size_t arenaCap = arena_.capacity(), slotCap = slots_.capacity();
  if (arenaFull) arenaCap = std::max({arenaCap * 2, arena_.size() + recordBytes, std::size_t{4096}});
  if (slotsFull) slotCap = std::max(slotCap * 2, std::size_t{256});
  if (budget != unlimited && arenaCap + slotCap * sizeof(slot) > budget / 4) {
    // A wide folder: take the whole budget now, split as names and slots have used it so far, so
    // that no later growth copies the buffers (pages not yet written cost no memory).
    const std::size_t used = arena_.size() + recordBytes + (slots_.size() + 1) * sizeof(slot);
    const double arenaShare = static_cast<double>(arena_.size() + recordBytes) / static_cast<double>(used);
    arenaCap = std::max(arena_.capacity(), static_cast<std::size_t>(static_cast<double>(budget) * arenaShare));
    slotCap = std::max(slots_.capacity(), (budget - std::min(budget, arenaCap)) / sizeof(slot));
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

void sortedBatch::append(const rawEntry& e) {
  slot s{};
  s.offset = static_cast<std::uint32_t>(arena_.size());
  s.length = static_cast<std::uint16_t>(e.name.size());
  s.kind = static_cast<std::uint8_t>(e.kind);
  s.hasInfo = e.hasInfo ? 1 : 0;
  if (e.hasInfo) {
    const std::int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(e.info.modTime.time_since_epoch()).count();
    char buf[infoBytes];
    std::memcpy(buf, &e.info.size, 8);
    std::memcpy(buf + 8, &nanos, 8);
    arena_.append(buf, infoBytes);
  }
  arena_.append(e.name.data(), e.name.size());
  slots_.append(&s, 1);
}

void sortedBatch::sortByName() {
  std::sort(slots_.begin(), slots_.end(), [this](const slot& a, const slot& b) {
    const std::string_view x(arena_.data() + a.offset + (a.hasInfo ? infoBytes : 0), a.length);
    const std::string_view y(arena_.data() + b.offset + (b.hasInfo ? infoBytes : 0), b.length);
    return x < y;  // char_traits<char> compares as unsigned char: byte order
  });
}

void sortedBatch::keepLowerPart() {
  // Only the split point is needed here, not the order: the run is sorted once, when the pass ends.
  // Half is dropped: room for the names below the cutoff, without selecting again too often.
  const std::size_t keep = std::max<std::size_t>(1, slots_.size() - std::max<std::size_t>(1, slots_.size() / 2));
  const auto byName = [this](const slot& a, const slot& b) {
    return std::string_view(arena_.data() + a.offset + (a.hasInfo ? infoBytes : 0), a.length) <
           std::string_view(arena_.data() + b.offset + (b.hasInfo ? infoBytes : 0), b.length);
  };
  std::nth_element(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(keep), slots_.end(), byName);
  cutoff_.assign(name(keep));
  hasCutoff_ = true;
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

error sortedBatch::fill(dirStream& stream, bool hasAfter, std::string_view afterName, std::size_t budget) {
  const std::string after(afterName);  // may point into this batch's arena
  arena_.clear();
  slots_.clear();
  cutoff_.clear();
  hasCutoff_ = false;
  complete_ = true;
  if (hasAfter)
    if (auto err = stream.rewind()) return err;
  rawEntry e;
  while (true) {
    auto more = stream.next(e);
    if (!more.ok()) return more.err();
    if (!*more) break;
    if (hasAfter && e.name <= after) continue;
    if (hasCutoff_ && e.name >= cutoff_) continue;
    const std::size_t record = e.name.size() + (e.hasInfo ? infoBytes : 0);
    if (!fits(record, budget)) {
      keepLowerPart();
      if (e.name >= cutoff_) continue;
      if (!fits(record, budget)) fits(record, unlimited);  // one oversized record still has to go through
    }
    append(e);
  }
  sortByName();
  complete_ = !hasCutoff_;
  return {};
}

}  // namespace haldo::platform::detail
