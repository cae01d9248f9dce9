// Keeps the agent from getting this computer banned by qBittorrent. The Web UI counts failed logins
// per address until one succeeds, however far apart they are, and bans the address (for an hour, by
// default after 5) for every program on it, the user's own browser included. So after a failed login
// with given settings the agent does not try them again at once: tests and summaries with the same
// settings answer the remembered failure for a back-off (30 s after the first failure, 2 minutes
// after the second), and after 3 failures in a row it stops trying them at all until settings are
// saved again (even the same ones). A successful login, or new settings, start afresh.
//
// Logins only: a refused API key is not counted by qBittorrent, and is not held back here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/time_text.h"

namespace haldo {

class qbLoginGuard {
 public:
  using steadyTime = std::chrono::steady_clock::time_point;
  struct clocks {
    std::function<steadyTime()> steady;  // the back-off's clock (empty: the steady clock)
    wallClock wall;                      // for the time a detail names (empty: the system clock)
  };

  static constexpr std::chrono::seconds firstBackOff{30};
  static constexpr std::chrono::seconds secondBackOff{120};
  static constexpr int failuresBeforeStop = 3;
  // Settings remembered at most; a save forgets them all, so more than one or two is rare.
  static constexpr std::size_t remembered = 16;

  explicit qbLoginGuard(clocks c = {});

  // The detail to answer instead of a login with the settings `key` (qbSettingsKey), when a login
  // with them is not to be tried now; nothing when it may be.
  std::optional<std::string> held(const std::string& key);
  // A login with `key` was refused with `detail`: counted, and the next try put off.
  void failed(const std::string& key, const std::string& detail);
  // A login with `key` succeeded: its failures are forgotten.
  void succeeded(const std::string& key);
  // Settings were saved: every failure is forgotten.
  void reset();

 private:
  struct record {
    int failures = 0;
    steadyTime lastAt{};
    std::string detail;
  };
  steadyTime now() const;

  clocks clocks_;
  std::mutex mu_;
  std::map<std::string, record> records_;
};

}  // namespace haldo
