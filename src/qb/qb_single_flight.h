// One run of a qBittorrent call shared by the requests that want it at the same time (single flight):
// many summaries (or tests) with the same settings make one login and one pair of reads between them,
// so a burst of requests costs the Web UI, and the agent's network workers, one call.
//
// A request shares a run that had not ended when the request arrived: the run in progress when its
// turn comes (it waits for the outcome), or one that ended while it waited in the queue for a worker.
// A run that started after the request arrived is as fresh as its own would have been; a run that
// was under way when it arrived is what any concurrent request gets. A request that arrived after the
// last run ended starts a new one. Other settings are another key, hence another run.
//
// A caller waiting for a run watches its own client and leaves when the client has gone. The run asks
// whether anyone still wants it (its starter's client, or a waiter's) before the part worth sparing,
// and stops there when nobody does; such a run hands nobody an outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace haldo {

template <class Outcome>
class singleFlight {
 public:
  using clock = std::chrono::steady_clock;

  struct caller {
    clock::time_point receivedAt{};    // when its request arrived; the epoch means "now"
    std::function<bool()> clientGone;  // empty: the client counts as present
  };

  // The run: given a question "does anyone still want the outcome?", returns the outcome, or nothing
  // when it stopped because nobody did. It must not throw.
  using work = std::function<std::optional<Outcome>(const std::function<bool()>& stillWanted)>;

  // `keep`: how long an ended run's outcome is kept for requests that arrived before it ended and are
  // still queued; past the time a queued request may wait, it serves nobody. `poll`: how often a
  // waiting caller looks at its client.
  explicit singleFlight(clock::duration keep = std::chrono::seconds(11),
                        clock::duration poll = std::chrono::milliseconds(250))
      : keep_(keep), poll_(poll) {}

  // The outcome for `who`: shared, or from a run it makes itself. Nothing when its client has gone
  // (it left while waiting, or the run it made was wanted by nobody).
  std::optional<Outcome> share(const std::string& key, const caller& who, const work& run) {
    const clock::time_point arrived = who.receivedAt == clock::time_point{} ? clock::now() : who.receivedAt;
    std::unique_lock lock(mu_);
    while (true) {
      forgetOld(clock::now());
      if (auto done = ended_.find(key); done != ended_.end() && done->second.at >= arrived)
        return done->second.outcome;
      auto running = running_.find(key);
      if (running == running_.end()) return lead(lock, key, who, run);
      std::shared_ptr<flight> f = running->second;
      ++f->waiters;
      while (!f->ended) {
        if (cv_.wait_for(lock, poll_, [&] { return f->ended; })) break;
        lock.unlock();
        const bool gone = who.clientGone && who.clientGone();
        lock.lock();
        if (gone && !f->ended) {
          --f->waiters;
          return std::nullopt;
        }
      }
      --f->waiters;
      if (f->outcome) return f->outcome;
      // Only a run nobody waited for ends without an outcome, and this caller waited: the run failed
      // on its way. Start over.
    }
  }

  // Runs in progress, for tests and figures.
  std::size_t running() const {
    std::lock_guard lock(mu_);
    return running_.size();
  }

 private:
  struct flight {
    bool ended = false;
    bool givenUp = false;
    int waiters = 0;  // callers blocked on it that have not seen their client go
    std::optional<Outcome> outcome;
  };
  struct endedFlight {
    clock::time_point at;
    Outcome outcome;
  };

  std::optional<Outcome> lead(std::unique_lock<std::mutex>& lock, const std::string& key, const caller& who,
                              const work& run) {
    auto f = std::make_shared<flight>();
    running_[key] = f;
    lock.unlock();
    // Asked by the run: wanted while the starter's client is there or anyone waits. Once nobody
    // wants it the run is given up and taken off the table under the lock, so nobody joins it after.
    const std::function<bool()> stillWanted = [&] {
      const bool starterGone = who.clientGone && who.clientGone();
      std::lock_guard guard(mu_);
      if (!starterGone || f->waiters > 0) return true;
      f->givenUp = true;
      if (auto it = running_.find(key); it != running_.end() && it->second == f) running_.erase(it);
      return false;
    };
    // The run is not expected to throw; if it does, the waiters are released all the same.
    struct release {
      singleFlight& owner;
      const std::string& key;
      std::shared_ptr<flight>& f;
      std::optional<Outcome>* outcome = nullptr;
      ~release() {
        std::lock_guard guard(owner.mu_);
        if (outcome && *outcome && !f->givenUp) {
          f->outcome = *outcome;
          owner.ended_.insert_or_assign(key, endedFlight{clock::now(), **outcome});
        }
        f->ended = true;
        if (auto it = owner.running_.find(key); it != owner.running_.end() && it->second == f)
          owner.running_.erase(it);
        owner.cv_.notify_all();
      }
    };
    std::optional<Outcome> outcome;
    {
      release done{*this, key, f, &outcome};
      outcome = run(stillWanted);
      if (f->givenUp) outcome.reset();
    }
    lock.lock();
    return outcome;
  }

  void forgetOld(clock::time_point now) {
    for (auto it = ended_.begin(); it != ended_.end();) {
      if (now - it->second.at > keep_) it = ended_.erase(it);
      else ++it;
    }
  }

  const clock::duration keep_;
  const clock::duration poll_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<flight>> running_;
  std::map<std::string, endedFlight> ended_;
};

}  // namespace haldo
