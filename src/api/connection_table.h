// The server's open connections as the shutdown and the connection cap see them: each one's state
// (reading a request, busy with it, idle between requests, closing), the cap in force and the policy
// that makes room at the cap. At the cap, room is made for a new connection by closing those that
// have spent longest reading an unfinished request (head or body), then those idle for longest, so a
// client that sends its request at once is served; when every connection is busy with a request,
// the new connection is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace haldo {

class connectionTable {
 public:
  // `reading` is a request begun and not yet read whole, head and body.
  enum connectionState { busy, idle, closing, reading };

  // A connection's entry. Its state changes on every request, so it is an atomic of its own rather
  // than a field under the table's lock, which two I/O threads would contend on.
  struct connection {
    std::uint64_t id = 0;
    std::function<void()> close;  // closes the socket on the connection's own thread
    std::atomic<int> state{idle};
    std::atomic<std::int64_t> idleSince{0};  // steady-clock ticks of the last move to idle
    std::atomic<std::int64_t> readSince{0};  // steady-clock ticks of the start of the request being read
    bool shed = false;                       // closed to make room; under the table's lock
  };

  // `wanted` lowered to fit `openFiles` (0: no limit known): capFor.
  connectionTable(std::size_t wanted, std::size_t openFiles);

  // The cap in force: below the open-file limit, with room left for the log, the folders a listing
  // or scan opens and the connections to the qBittorrent peer.
  static std::size_t capFor(std::size_t wanted, std::size_t openFiles);
  std::size_t cap() const { return cap_; }
  std::size_t size() const;

  // The connection's entry; it stays where it is until remove.
  connection& add(std::function<void()> close);
  // The buffers of a burst of connections are free once the last one is gone: given back then.
  void remove(const connection& c);

  // At the cap (or when the system is out of descriptors: `starved`), closes connections to make
  // room for a new one: first those that have spent longest reading an unfinished request (its head,
  // or a body that comes as slowly), then those idle for longest. An attacker's newcomers that do not
  // finish their requests thus only shed each other, oldest first. The closing is a batch, and the
  // connections it closed count as gone at once, so a flood of new connections walks the list once
  // per batch, not at each accept. False when there is no room and none could be closed (every
  // connection is busy with a request).
  bool makeRoom(bool starved = false);

  // Marks the connection idle or busy; false when the shutdown has closed it or is about to. The
  // connection marks itself idle and then looks for a shutdown, while the shutdown is announced
  // before it looks for idle connections: either this sees the shutdown or the shutdown sees the
  // connection idle, and whichever moves it to closing first wins.
  bool setIdle(connection& c, bool toIdle, std::chrono::steady_clock::time_point at = {});
  // A request begins (from `at`: the accept, or its first bytes on a kept-alive connection) and then
  // has been read whole; false when the connection was closed to make room meanwhile.
  static bool setReading(connection& c, std::chrono::steady_clock::time_point at);
  static bool setRequestRead(connection& c);

  // The shutdown: no connection goes idle again, and the idle ones are closed now.
  void beginShutdown();
  bool stopping() const { return shuttingDown_.load(); }
  // Waits until every connection is gone; false when the deadline came first.
  bool waitEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  using candidates = std::vector<std::pair<std::int64_t, connection*>>;
  // Closes up to `want` of `from` (connections last seen in state `was`), oldest first; how many it
  // closed. Under the lock.
  std::size_t shedOldest(candidates& from, int was, std::size_t want);

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> shuttingDown_{false};
  std::map<std::uint64_t, connection> conns_;
  std::uint64_t nextId_ = 0;
  std::size_t shedding_ = 0;  // connections closed to make room and not yet gone; under the lock
};

}  // namespace haldo
