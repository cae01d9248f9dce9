// The bounded sorted window of names that every pass over a folder keeps (platform/dir_batch.h) and
// every listing page: the smallest names in byte order that it is offered, with their kind and
// metadata. Names and metadata live in one byte arena, each entry costs a small fixed slot besides
// its name, and a byte budget bounds the whole.
// When the budget would be exceeded the window keeps the lower half of its names and refuses
// everything above them from then on, so one pass over a folder yields the next names in order in
// bounded memory; the caller starts another pass above the last name it took. A window may also be
// given a count (a listing page needs no more names than reach its end): names beyond it are let
// go without a later pass being needed for them. Both buffers grow with realloc, which extends
// large blocks in place instead of copying them, so growing never holds the old and the new block
// at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

namespace haldo {

namespace detail {

// A growable array of trivially copyable values on malloc/realloc, with exact capacities.
template <class T>
class rawBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  rawBuffer() = default;
  ~rawBuffer() { std::free(data_); }
  rawBuffer(const rawBuffer&) = delete;
  rawBuffer& operator=(const rawBuffer&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
  void resize(std::size_t n) { size_ = n; }  // never beyond the capacity
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    void* p = std::realloc(data_, n * sizeof(T));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    cap_ = n;
  }
  void append(const T* values, std::size_t n) {  // within the capacity
    for (std::size_t i = 0; i < n; ++i) data_[size_ + i] = values[i];
    size_ += n;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace detail

// `Kind` is a one-byte enumeration kept for each name; `Info` the trivially copyable metadata an
// entry may carry beside its name.
template <class Kind, class Info>
class sortedWindow {
  static_assert(sizeof(Kind) == 1 && std::is_trivially_copyable_v<Info>);

 public:
  static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

  // Starts a pass: empty, keeping at most the `maxCount` smallest names within `budget` bytes.
  void start(std::size_t budget, std::size_t maxCount = unlimited);
  // Whether a name would be kept now: a cheap test before its metadata is read.
  bool wants(std::string_view name) const;
  // Takes the entry when it is wanted; `info` may be null (no metadata held).
  void offer(std::string_view name, Kind kind, const Info* info);
  // Ends the pass: what is held is sorted in byte order of the names, at most `maxCount` of them.
  void finish();

  // True when the budget made this pass let names go: the names from the smallest of them on
  // belong to a later pass. complete() is the other way round: the pass took every name it could.
  bool cut() const { return hasCutoff_; }
  bool complete() const { return !hasCutoff_; }

  std::size_t size() const { return slots_.size(); }
  std::string_view name(std::size_t i) const;
  Kind kind(std::size_t i) const { return static_cast<Kind>(slots_[i].kind); }
  bool hasInfo(std::size_t i) const { return slots_[i].hasInfo != 0; }
  Info info(std::size_t i) const;

  // Bytes held (capacity, not size), counted against the budgets of nested folders.
  std::size_t bytesHeld() const;
  // What one entry with its metadata takes at least: a budget of n times this holds about n such
  // names.
  static std::size_t cost(std::string_view name);

 private:
  struct slot {
    std::uint32_t offset;  // record start in the arena: [info if hasInfo][name]
    std::uint16_t length;  // name length
    std::uint8_t kind;
    std::uint8_t hasInfo;
  };
  static constexpr std::size_t infoBytes = sizeof(Info);

  bool fits(std::size_t recordBytes, std::size_t budget);
  void append(std::string_view name, Kind kind, const Info* info);
  void sortByName();
  // Keeps the `keep` smallest names and lets the others go; `limit` becomes the smallest of those.
  void keepSmallest(std::size_t keep, std::string& limit);

  detail::rawBuffer<char> arena_;
  detail::rawBuffer<slot> slots_;
  std::size_t budget_ = unlimited;
  std::size_t maxCount_ = unlimited;
  std::string cutoff_;  // with hasCutoff_: names at or above it belong to a later pass
  bool hasCutoff_ = false;
  std::string pastCount_;  // with hasPastCount_: names at or above it are beyond the count
  bool hasPastCount_ = false;
};

template <class Kind, class Info>
inline std::string_view sortedWindow<Kind, Info>::name(std::size_t i) const {
  const slot& s = slots_[i];
  return {arena_.data() + s.offset + (s.hasInfo ? infoBytes : 0), s.length};
}

template <class Kind, class Info>
inline Info sortedWindow<Kind, Info>::info(std::size_t i) const {
  const slot& s = slots_[i];
  Info out{};
  if (s.hasInfo) std::memcpy(&out, arena_.data() + s.offset, infoBytes);
  return out;
}

template <class Kind, class Info>
inline std::size_t sortedWindow<Kind, Info>::bytesHeld() const {
  return arena_.capacity() + slots_.capacity() * sizeof(slot);
}

template <class Kind, class Info>
inline std::size_t sortedWindow<Kind, Info>::cost(std::string_view name) {
  return sizeof(slot) + infoBytes + name.size();
}

template <class Kind, class Info>
inline bool sortedWindow<Kind, Info>::fits(std::size_t recordBytes, std::size_t budget) {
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

template <class Kind, class Info>
inline void sortedWindow<Kind, Info>::append(std::string_view name, Kind kind, const Info* info) {
  slot s{};
  s.offset = static_cast<std::uint32_t>(arena_.size());
  s.length = static_cast<std::uint16_t>(name.size());
  s.kind = static_cast<std::uint8_t>(kind);
  s.hasInfo = info ? 1 : 0;
  if (info) arena_.append(reinterpret_cast<const char*>(info), infoBytes);
  arena_.append(name.data(), name.size());
  slots_.append(&s, 1);
}

template <class Kind, class Info>
inline void sortedWindow<Kind, Info>::sortByName() {
  std::sort(slots_.begin(), slots_.end(), [this](const slot& a, const slot& b) {
    const std::string_view x(arena_.data() + a.offset + (a.hasInfo ? infoBytes : 0), a.length);
    const std::string_view y(arena_.data() + b.offset + (b.hasInfo ? infoBytes : 0), b.length);
    return x < y;  // char_traits<char> compares as unsigned char: byte order
  });
}

template <class Kind, class Info>
inline void sortedWindow<Kind, Info>::keepSmallest(std::size_t keep, std::string& limit) {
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

template <class Kind, class Info>
inline void sortedWindow<Kind, Info>::start(std::size_t budget, std::size_t maxCount) {
  arena_.clear();
  slots_.clear();
  budget_ = budget;
  maxCount_ = std::max<std::size_t>(1, maxCount);
  cutoff_.clear();
  hasCutoff_ = false;
  pastCount_.clear();
  hasPastCount_ = false;
}

template <class Kind, class Info>
inline bool sortedWindow<Kind, Info>::wants(std::string_view name) const {
  return (!hasCutoff_ || name < cutoff_) && (!hasPastCount_ || name < pastCount_);
}

template <class Kind, class Info>
inline void sortedWindow<Kind, Info>::offer(std::string_view name, Kind kind, const Info* info) {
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

template <class Kind, class Info>
inline void sortedWindow<Kind, Info>::finish() {
  sortByName();
  if (slots_.size() > maxCount_) {
    pastCount_.assign(name(maxCount_));
    hasPastCount_ = true;
    slots_.resize(maxCount_);
  }
}

}  // namespace haldo
