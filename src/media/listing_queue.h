// Listings of one folder take turns, and those that wait together share one reading; a folder that
// does not answer holds only the listings that need it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/folder_pages.h"

namespace haldo {

// A listing of a folder that is being read waits for that reading to end; the listings that waited
// together then get one reading of their own, started after the last of them came, so each still
// reads the disk afresh. A burst of requests for one wide folder then costs two readings instead of
// one each, and all of them answer in about the time of two.
//
// Readings run on reader threads of the queue, not on the threads of the listings: a listing waits
// holding nothing (list() calls back), so listings stuck behind a folder whose file system does not
// answer hold no thread of anyone else's. A listing not answered by its deadline is answered with
// errListingNotAnswered (its reading is running, or waits behind one of the same folder that is) or
// errListingReadersBusy (no reader thread was free for it). A reading whose every listing was so
// answered is left to its blocked call, and its thread no longer counts among the readers: another
// is started in its place, up to a hard cap on reader threads.
class listingQueue {
 public:
  using clock = std::chrono::steady_clock;
  using reader = std::function<result<std::vector<mediaListing>>(const std::vector<pageRequest>&)>;
  using answer = std::function<void(result<mediaListing>)>;

  struct limits {
    int readers = 4;     // readings at once (each may build pages of a megabyte or more)
    int threadCap = 16;  // reader threads at most, those left in a blocked call included
    // Pages one reading builds at most: the listings of a turn past it wait for another reading, so
    // that a burst of listings of one folder never holds more than readers x this many pages.
    std::size_t pagesPerReading = 4;
  };
  listingQueue();
  explicit listingQueue(limits l);
  ~listingQueue();
  listingQueue(const listingQueue&) = delete;
  listingQueue& operator=(const listingQueue&) = delete;

  // Asks for the page `page` of the folder (and filters) named by `key`. `done` is called exactly
  // once, on a reader thread or on the queue's deadline watcher: with the page once a reading that
  // started after this call has ended, or with one of the errors above at `deadline`. `read` reads
  // the folder for the pages of all the listings of one turn, on a reader thread; the first listing
  // of a turn gives it, so it must own what it uses.
  void list(const std::string& key, pageRequest page, reader read, clock::time_point deadline, answer done);

  // The same, waiting for the answer.
  result<mediaListing> list(const std::string& key, pageRequest page, reader read, clock::time_point deadline);
  result<mediaListing> list(const std::string& key, pageRequest page, reader read);  // deadline in 8 s

  // Listings of `key` waiting for the next turn.
  std::size_t waiting(const std::string& key) const;
  // Reader threads alive now, and of them those left in a reading nobody waits for.
  int threads() const;
  int leftBehind() const;

  struct core;  // shared with the queue's threads, which may outlive it

 private:
  std::shared_ptr<core> c_;
};

// "media folder not answering": the listing's folder was being read, or waited for a reading of it,
// past the listing's deadline.
const error& errListingNotAnswered();
// "media folders busy": every reader thread was held by folders that do not answer.
const error& errListingReadersBusy();

}  // namespace haldo
