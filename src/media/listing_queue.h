// Listings of one folder take turns, and those that wait together share one reading of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/folder_pages.h"

namespace haldo {

// A listing of a folder that is being read waits for that reading to end; the listings that waited
// together then get one reading of their own, started after the last of them came, so each still
// reads the disk afresh. A burst of requests for one wide folder then costs two readings instead of
// one each, and all of them answer in about the time of two.
class listingQueue {
 public:
  using reader = std::function<result<std::vector<mediaListing>>(const std::vector<pageRequest>&)>;

  // The page `page` of the folder (and filters) named by `key`. `read` reads the folder for the
  // pages of all the listings of one turn; the first of them to come calls it, on its own thread.
  result<mediaListing> list(const std::string& key, pageRequest page, const reader& read);

  // Listings of `key` waiting for the next turn.
  std::size_t waiting(const std::string& key) const;

 private:
  struct turn {
    std::vector<pageRequest> pages;
    bool go = false;  // the turn before it has ended
    std::optional<result<std::vector<mediaListing>>> outcome;
  };
  struct folderState {
    std::shared_ptr<turn> next;  // gathering listings while a reading runs
  };

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, folderState, std::less<>> reading_;  // folders being read now
};

}  // namespace haldo
