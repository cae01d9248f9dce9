// Listings of one folder taking turns: those that wait together share one reading, other folders
// never wait, and a failed reading reaches every listing of its turn without blocking the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/listing_queue.h"

namespace haldo {
namespace {

// A reader that records the pages of each reading and holds the first one until released. Each
// page's result carries its offset in totalEntries, so a listing can tell it got its own.
class heldReader {
 public:
  enum class outcome { pages, failure, exception };
  explicit heldReader(outcome o = outcome::pages) : outcome_(o) {}

  result<std::vector<mediaListing>> operator()(const std::vector<pageRequest>& pages) {
    std::unique_lock lock(mu_);
    const bool first = readings_.empty();
    std::vector<std::int64_t> offsets;
    for (const auto& p : pages) offsets.push_back(p.offset);
    std::sort(offsets.begin(), offsets.end());
    readings_.push_back(offsets);
    cv_.notify_all();
    if (first) cv_.wait(lock, [&] { return released_; });
    if (outcome_ == outcome::failure) return error("cannot read");
    if (outcome_ == outcome::exception) throw std::runtime_error("broken");
    std::vector<mediaListing> out(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) out[i].totalEntries = pages[i].offset;
    return out;
  }
  void waitForReadings(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return readings_.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::vector<std::int64_t>> readings() {
    std::lock_guard lock(mu_);
    return readings_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  outcome outcome_;
  std::vector<std::vector<std::int64_t>> readings_;
};

void waitUntilWaiting(const listingQueue& q, const std::string& key, std::size_t n) {
  while (q.waiting(key) < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ListingQueue, ListingsThatWaitTogetherShareOneReading) {
  listingQueue q;
  heldReader reader;
  const auto read = [&](const std::vector<pageRequest>& pages) { return reader(pages); };
  std::vector<std::int64_t> got(6, -1);
  const auto listing = [&](const std::string& key, std::int64_t offset) {
    return std::thread([&, key, offset] {
      auto r = q.list(key, {offset, 10}, read);
      got[static_cast<std::size_t>(offset)] = r.ok() ? r->totalEntries : -2;
    });
  };

  std::vector<std::thread> threads;
  threads.push_back(listing("movies", 1));
  reader.waitForReadings(1);  // the first listing reads, and is held there
  for (std::int64_t offset : {2, 3, 4}) threads.push_back(listing("movies", offset));
  waitUntilWaiting(q, "movies", 3);
  std::thread other = listing("shows", 5);  // another folder does not wait for "movies"
  other.join();
  EXPECT_EQ(got[5], 5);
  EXPECT_EQ(got[1], -1);  // still held

  reader.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(reader.readings(), (std::vector<std::vector<std::int64_t>>{{1}, {5}, {2, 3, 4}}));
  for (std::int64_t offset = 1; offset <= 4; ++offset) EXPECT_EQ(got[static_cast<std::size_t>(offset)], offset);
  EXPECT_EQ(q.waiting("movies"), 0u);
}

TEST(ListingQueue, AFailedReadingReachesEveryListingOfItsTurn) {
  for (const auto outcome : {heldReader::outcome::failure, heldReader::outcome::exception}) {
    listingQueue q;
    heldReader reader(outcome);
    const auto read = [&](const std::vector<pageRequest>& pages) { return reader(pages); };
    std::vector<int> failed(3, 0);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { failed[0] = q.list("k", {0, 1}, read).ok() ? 0 : 1; });
    reader.waitForReadings(1);
    for (std::size_t i : {1, 2}) threads.emplace_back([&, i] { failed[i] = q.list("k", {0, 1}, read).ok() ? 0 : 1; });
    waitUntilWaiting(q, "k", 2);
    reader.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, (std::vector<int>{1, 1, 1})) << static_cast<int>(outcome);
    EXPECT_EQ(reader.readings().size(), 2u);

    // The folder is free again: the next listing reads at once.
    heldReader fine;
    fine.release();
    const auto next = q.list("k", {7, 1}, [&](const std::vector<pageRequest>& pages) { return fine(pages); });
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->totalEntries, 7);
  }
}

// A burst of listings of one folder: one reading builds at most pagesPerReading pages, so the pages a
// burst holds at once stay bounded however many listings wait (each page may be a megabyte or more).
TEST(ListingQueue, AReadingBuildsABoundedNumberOfPages) {
  listingQueue q(listingQueue::limits{4, 16, 3});
  heldReader reader;
  const auto read = [&](const std::vector<pageRequest>& pages) { return reader(pages); };
  std::vector<std::int64_t> got(12, -1);
  std::vector<std::thread> threads;
  const auto listing = [&](std::int64_t offset) {
    threads.emplace_back([&, offset] {
      auto r = q.list("movies", {offset, 10}, read);
      got[static_cast<std::size_t>(offset)] = r.ok() ? r->totalEntries : -2;
    });
  };
  listing(0);
  reader.waitForReadings(1);
  for (std::int64_t offset = 1; offset < 12; ++offset) listing(offset);
  waitUntilWaiting(q, "movies", 11);
  reader.release();
  for (auto& t : threads) t.join();
  const auto readings = reader.readings();
  std::size_t pages = 0;
  for (const auto& r : readings) {
    EXPECT_LE(r.size(), 3u);
    pages += r.size();
  }
  EXPECT_EQ(pages, 12u) << "every listing got a page of its own reading";
  EXPECT_EQ(readings.size(), 5u);  // the first alone, then 11 waiting in turns of 3
  for (std::int64_t offset = 0; offset < 12; ++offset) EXPECT_EQ(got[static_cast<std::size_t>(offset)], offset);
}

}  // namespace
}  // namespace haldo
