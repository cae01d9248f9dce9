// A compact, sorted run of folder entries: names and metadata live in one byte arena, each entry
// costs a small fixed slot besides its name, and a byte budget bounds the whole. When the budget
// would be exceeded the run keeps only the lower half of its names in byte order and refuses
// everything above them, so one pass over a folder yields the next names in order in bounded
// memory; the caller starts another pass above the last name it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_stream.h"

namespace haldo::platform::detail {

class sortedBatch {
 public:
  static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

  // Reads `stream` from its current position to the end, keeping the names above `after` (all
  // names when `hasAfter` is false) within `budget` bytes. `hasAfter` passes rewind first.
  error fill(dirStream& stream, bool hasAfter, std::string_view after, std::size_t budget);

  // True when this pass took every remaining name of the folder.
  bool complete() const { return complete_; }

  std::size_t size() const { return slots_.size(); }
  std::string_view name(std::size_t i) const;
  entryKind kind(std::size_t i) const { return static_cast<entryKind>(slots_[i].kind); }
  bool hasInfo(std::size_t i) const { return slots_[i].hasInfo != 0; }
  entryInfo info(std::size_t i) const;

  // Bytes held (capacity, not size), counted against the budgets of nested folders.
  std::size_t bytesHeld() const;

 private:
  struct slot {
    std::uint32_t offset;  // record start in the arena: [info if hasInfo][name]
    std::uint16_t length;  // name length
    std::uint8_t kind;
    std::uint8_t hasInfo;
  };
  static constexpr std::size_t infoBytes = 16;

  bool fits(std::size_t recordBytes, std::size_t budget);
  void append(const rawEntry& e);
  void sortByName();
  void keepLowerHalf();

  std::vector<char> arena_;
  std::vector<slot> slots_;
  std::string cutoff_;  // names at or above it belong to a later pass
  bool hasCutoff_ = false;
  bool complete_ = true;
};

}  // namespace haldo::platform::detail
