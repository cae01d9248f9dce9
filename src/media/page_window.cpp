/*
 * Keeps the smallest names offered in a max-heap, whose front is the next to go. An offer is
 * pushed first, then trimmed by count and by bytes; only the byte trim sets the cutoff that later
 * offers are tested against.
 */
#include "media/page_window.h"

#include <algorithm>

namespace haldo {

namespace {
bool byName(const pageWindow::item& a, const pageWindow::item& b) { return a.name < b.name; }
}  // namespace

// At least 1, since wants reads the heap's front once the count is reached.
pageWindow::pageWindow(std::size_t maxCount, std::size_t budgetBytes)
    : maxCount_(std::max<std::size_t>(1, maxCount)), budget_(budgetBytes) {}

std::size_t pageWindow::cost(std::string_view name) {
  // The record, and the name's own block with the allocator's overhead (short names live inside
  // the string itself).
  return sizeof(item) + (name.size() > 15 ? name.size() + 1 + 16 : 0);
}

bool pageWindow::wants(std::string_view name) const {
  if (cut_ && name >= cutoff_) return false;
  if (heap_.size() < maxCount_) return true;
  return name < heap_.front().name;
}

void pageWindow::dropLargest() {
  std::pop_heap(heap_.begin(), heap_.end(), byName);
  bytes_ -= cost(heap_.back().name);
  heap_.pop_back();
}

void pageWindow::offer(item entry) {
  if (!wants(entry.name)) return;
  bytes_ += cost(entry.name);
  heap_.push_back(std::move(entry));
  std::push_heap(heap_.begin(), heap_.end(), byName);
  if (heap_.size() > maxCount_) dropLargest();  // past the page: never needed
  // One name stays even when over budget. Each drop lowers the cutoff: after "d" and "c" go, "c"
  // and above are refused.
  while (bytes_ > budget_ && heap_.size() > 1) {
    cutoff_ = heap_.front().name;
    cut_ = true;
    dropLargest();
  }
}

std::vector<pageWindow::item> pageWindow::takeSorted() {
  std::sort_heap(heap_.begin(), heap_.end(), byName);
  std::vector<item> out = std::move(heap_);
  heap_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace haldo
