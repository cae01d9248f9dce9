// The bounded sorted window of names that every pass over a folder keeps: the smallest names in
// byte order that it is offered, with their kind and metadata. Names and metadata live in one byte
// arena, each entry costs a small fixed slot besides its name, and a byte budget bounds the whole.
// When the budget would be exceeded the window keeps the lower half of its names and refuses
// everything above them from then on, so one pass over a folder yields the next names in order in
// bounded memory; the caller starts another pass above the last name it took. A window may also be
// given a count (a listing page needs no more names than reach its end): names beyond it are let
// go without a later pass being needed for them. Both buffers grow with realloc, which extends
// large blocks in place instead of copying them, so growing never holds the old and the new block
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/dir_stream.h"

namespace haldo::platform {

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

class sortedBatch {
 public:
  static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

  // Starts a pass: empty, keeping at most the `maxCount` smallest names within `budget` bytes.
  void start(std::size_t budget, std::size_t maxCount = unlimited);
  // Whether a name would be kept now: a cheap test before its metadata is read.
  bool wants(std::string_view name) const;
  // Takes the entry when it is wanted; `info` may be null (no metadata held).
  void offer(std::string_view name, entryKind kind, const entryInfo* info);
  // Ends the pass: what is held is sorted in byte order of the names, at most `maxCount` of them.
  void finish();

  // One pass over `stream` from its current position to the end, keeping the names above `after`
  // (all names when `hasAfter` is false) within `budget` bytes. `hasAfter` passes rewind first.
  error fill(detail::dirStream& stream, bool hasAfter, std::string_view after, std::size_t budget);

  // True when the budget made this pass let names go: the names from the smallest of them on
  // belong to a later pass. complete() is the other way round: the pass took every name it could.
  bool cut() const { return hasCutoff_; }
  bool complete() const { return !hasCutoff_; }

  std::size_t size() const { return slots_.size(); }
  std::string_view name(std::size_t i) const;
  entryKind kind(std::size_t i) const { return static_cast<entryKind>(slots_[i].kind); }
  bool hasInfo(std::size_t i) const { return slots_[i].hasInfo != 0; }
  entryInfo info(std::size_t i) const;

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
  static constexpr std::size_t infoBytes = 16;

  bool fits(std::size_t recordBytes, std::size_t budget);
  void append(std::string_view name, entryKind kind, const entryInfo* info);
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

}  // namespace haldo::platform
