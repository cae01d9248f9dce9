#include "media/listing_queue.h"

namespace haldo {

result<mediaListing> listingQueue::list(const std::string& key, pageRequest page, const reader& read) {
  std::unique_lock lock(mu_);
  auto t = std::make_shared<turn>();
  bool leads = true;
  auto it = reading_.find(key);
  if (it != reading_.end() && it->second.next) {
    t = it->second.next;
    leads = false;
  }
  const std::size_t index = t->pages.size();
  t->pages.push_back(page);
  // Registered only now: a failure above leaves no turn behind that nobody would ever start.
  if (leads && it == reading_.end()) {
    reading_.emplace(key, folderState{});
    t->go = true;
  } else if (leads) {
    it->second.next = t;
  }

  if (leads) {
    cv_.wait(lock, [&] { return t->go; });
    const std::vector<pageRequest> pages = t->pages;  // no one joins a turn once it has gone
    lock.unlock();
    result<std::vector<mediaListing>> got = error("the folder could not be listed");
    try {
      got = read(pages);
    } catch (const std::exception& e) {
      got = error(std::string("the folder could not be listed: ") + e.what());
    } catch (...) {
    }
    lock.lock();
    t->outcome.emplace(std::move(got));
    // Hand the folder to the turn that gathered meanwhile, or let it go.
    auto& state = reading_.find(key)->second;
    if (state.next) {
      state.next->go = true;
      state.next.reset();
    } else {
      reading_.erase(key);
    }
    cv_.notify_all();
  } else {
    cv_.wait(lock, [&] { return t->outcome.has_value(); });
  }
  // Each listing takes its own page out of the turn's outcome.
  auto& outcome = *t->outcome;
  if (!outcome.ok()) return outcome.err();
  if (index >= outcome->size()) return error("the folder could not be listed");
  return std::move((*outcome)[index]);
}

std::size_t listingQueue::waiting(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = reading_.find(key);
  return it == reading_.end() || !it->second.next ? 0 : it->second.next->pages.size();
}

}  // namespace haldo
