#include "media/listing_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "platform/threads.h"

namespace haldo {

const error& errListingNotAnswered() {
  static const error e("media folder not answering");
  return e;
}

const error& errListingReadersBusy() {
  static const error e("media folders busy");
  return e;
}

namespace {

using clock = listingQueue::clock;

struct turn;

struct waiter {
  pageRequest page;
  listingQueue::answer done;
  bool answered = false;
  std::multimap<clock::time_point, std::pair<std::shared_ptr<waiter>, std::shared_ptr<turn>>>::iterator due;
};

struct turn {
  std::string key;
  listingQueue::reader read;
  std::vector<std::shared_ptr<waiter>> waiters;
  bool queued = false;   // waits for a reader thread
  bool reading = false;  // its reading has started: no one joins it any more
  bool leftBehind = false;
};

struct folderState {
  std::shared_ptr<turn> current;  // queued or being read
  std::shared_ptr<turn> next;     // gathering listings while the current one is read
};

// An answer to give once the lock is released.
struct delivery {
  listingQueue::answer done;
  result<mediaListing> value;
};

void deliver(std::vector<delivery>& out) {
  for (auto& d : out) {
    try {
      d.done(std::move(d.value));
    } catch (...) {  // an answer that fails is that listing's own loss
    }
  }
  out.clear();
}

}  // namespace

struct listingQueue::core : std::enable_shared_from_this<core> {
  explicit core(limits l) : lim(l) {}

  const limits lim;
  mutable std::mutex mu;
  std::condition_variable work;     // reader threads wait here
  std::condition_variable watcher;  // the deadline watcher waits here
  std::map<std::string, folderState, std::less<>> folders;
  std::deque<std::shared_ptr<turn>> ready;  // turns waiting for a reader thread
  std::multimap<clock::time_point, std::pair<std::shared_ptr<waiter>, std::shared_ptr<turn>>> deadlines;
  int threads = 0, idle = 0, left = 0;
  bool watching = false, closing = false;

  // Starts a reader when a queued turn finds none free and the caps allow it.
  void growLocked() {
    if (ready.empty() || idle > 0 || threads - left >= lim.readers || threads >= lim.threadCap) return;
    ++threads;
    auto self = shared_from_this();
    if (platform::startDetachedThread([self] { self->readerLoop(); })) --threads;
  }

  void scheduleLocked(const std::shared_ptr<turn>& t) {
    t->queued = true;
    ready.push_back(t);
    if (idle > 0) {
      work.notify_one();
    } else {
      growLocked();
    }
  }

  void answerLocked(const std::shared_ptr<waiter>& w, result<mediaListing> value, std::vector<delivery>& out) {
    if (w->answered) return;
    w->answered = true;
    deadlines.erase(w->due);
    out.push_back({std::move(w->done), std::move(value)});
  }

  // The folder's turn has ended: the one that gathered meanwhile goes, or the folder is let go.
  void advanceLocked(const std::string& key) {
    auto it = folders.find(key);
    if (it == folders.end()) return;
    it->second.current = std::move(it->second.next);
    it->second.next.reset();
    if (it->second.current) {
      scheduleLocked(it->second.current);
    } else {
      folders.erase(it);
    }
  }

  void readerLoop() {
    std::vector<delivery> out;
    std::unique_lock lock(mu);
    while (true) {
      ++idle;
      const bool got = work.wait_for(lock, std::chrono::seconds(30), [&] { return !ready.empty() || closing; });
      --idle;
      if (!got || ready.empty()) break;
      std::shared_ptr<turn> t = std::move(ready.front());
      ready.pop_front();
      t->queued = false;
      std::vector<std::shared_ptr<waiter>> ws;
      for (auto& w : t->waiters)
        if (!w->answered && ws.size() < lim.pagesPerReading) ws.push_back(w);
      if (!ws.empty()) {  // a turn whose listings were all answered meanwhile is not read at all
        t->reading = true;
        std::vector<pageRequest> pages;
        for (auto& w : ws) pages.push_back(w->page);
        lock.unlock();
        result<std::vector<mediaListing>> got = error("the folder could not be listed");
        try {
          got = t->read(pages);
        } catch (const std::exception& e) {
          got = error(std::string("the folder could not be listed: ") + e.what());
        } catch (...) {
        }
        lock.lock();
        if (t->leftBehind) --left;  // back from a blocked call: a reader again
        for (std::size_t i = 0; i < ws.size(); ++i) {
          if (!got.ok()) {
            answerLocked(ws[i], got.err(), out);
          } else if (i < got->size()) {
            answerLocked(ws[i], std::move((*got)[i]), out);
          } else {
            answerLocked(ws[i], error("the folder could not be listed"), out);
          }
        }
      }
      // Listings of the turn that this reading had no room for get a reading of their own, started
      // after this one: the turn goes again before the one that gathered meanwhile.
      std::erase_if(t->waiters, [](const auto& x) { return x->answered; });
      if (!t->waiters.empty() && !t->leftBehind) {
        t->reading = false;
        scheduleLocked(t);
      } else {
        t->read = nullptr;  // what the reading owned goes now
        advanceLocked(t->key);
      }
      if (!out.empty()) {
        lock.unlock();
        deliver(out);
        lock.lock();
      }
    }
    --threads;
  }

  void watchLoop() {
    std::vector<delivery> out;
    std::unique_lock lock(mu);
    while (!closing) {
      if (deadlines.empty()) {
        watcher.wait(lock);
        continue;
      }
      const auto first = deadlines.begin()->first;
      if (clock::now() < first) {
        watcher.wait_until(lock, first);
        continue;
      }
      auto [w, t] = deadlines.begin()->second;
      answerLocked(w, t->queued ? errListingReadersBusy() : errListingNotAnswered(), out);
      // A reading that no one waits for any more is left to its call; its thread is replaced.
      if (t->reading && !t->leftBehind &&
          std::all_of(t->waiters.begin(), t->waiters.end(), [](const auto& x) { return x->answered; })) {
        t->leftBehind = true;
        ++left;
        growLocked();
      }
      lock.unlock();
      deliver(out);
      lock.lock();
    }
  }
};

listingQueue::listingQueue() : listingQueue(limits{}) {}
listingQueue::listingQueue(limits l) : c_(std::make_shared<core>(l)) {}

listingQueue::~listingQueue() {
  std::lock_guard lock(c_->mu);
  c_->closing = true;
  c_->work.notify_all();
  c_->watcher.notify_all();
}

void listingQueue::list(const std::string& key, pageRequest page, reader read, clock::time_point deadline,
                        answer done) {
  core& c = *c_;
  std::unique_lock lock(c.mu);
  if (!c.watching) {
    auto self = c_;
    if (platform::startDetachedThread([self] { self->watchLoop(); })) {
      lock.unlock();
      done(errListingReadersBusy());
      return;
    }
    c.watching = true;
  }
  auto w = std::make_shared<waiter>();
  w->page = page;
  w->done = std::move(done);
  folderState& state = c.folders[key];
  std::shared_ptr<turn> t;
  if (state.current && !state.current->reading) {
    t = state.current;  // not read yet: it reads the folder after this listing came too
  } else if (state.current) {
    if (!state.next) {
      state.next = std::make_shared<turn>();
      state.next->key = key;
      state.next->read = std::move(read);
    }
    t = state.next;
  } else {
    state.current = std::make_shared<turn>();
    state.current->key = key;
    state.current->read = std::move(read);
    t = state.current;
  }
  // Listings answered at their deadline while this turn waited are let go (a companion that polls a
  // folder that does not answer must not make the turn grow).
  std::erase_if(t->waiters, [](const auto& x) { return x->answered; });
  t->waiters.push_back(w);
  const bool first = c.deadlines.empty() || deadline < c.deadlines.begin()->first;
  w->due = c.deadlines.emplace(deadline, std::make_pair(w, t));
  if (first) c.watcher.notify_all();
  if (t == state.current && !t->queued) c.scheduleLocked(t);
}

result<mediaListing> listingQueue::list(const std::string& key, pageRequest page, reader read,
                                        clock::time_point deadline) {
  struct slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<result<mediaListing>> value;
  };
  auto s = std::make_shared<slot>();
  list(key, page, std::move(read), deadline, [s](result<mediaListing> v) {
    std::lock_guard lock(s->mu);
    s->value.emplace(std::move(v));
    s->cv.notify_all();
  });
  std::unique_lock lock(s->mu);
  s->cv.wait(lock, [&] { return s->value.has_value(); });
  return std::move(*s->value);
}

result<mediaListing> listingQueue::list(const std::string& key, pageRequest page, reader read) {
  return list(key, page, std::move(read), clock::now() + std::chrono::seconds(8));
}

std::size_t listingQueue::waiting(const std::string& key) const {
  std::lock_guard lock(c_->mu);
  auto it = c_->folders.find(key);
  if (it == c_->folders.end() || !it->second.next) return 0;
  std::size_t n = 0;
  for (const auto& w : it->second.next->waiters) n += w->answered ? 0 : 1;
  return n;
}

int listingQueue::threads() const {
  std::lock_guard lock(c_->mu);
  return c_->threads;
}

int listingQueue::leftBehind() const {
  std::lock_guard lock(c_->mu);
  return c_->left;
}

}  // namespace haldo
