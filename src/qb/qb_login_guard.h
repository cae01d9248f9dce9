// Keeps the agent from getting this computer banned by qBittorrent. The Web UI counts failed logins
// per address until one succeeds, however far apart they are, and bans the address (for an hour, by
// default at the 5th) for every program on it, the user's own browser included. Two counts follow
// that:
// - per settings: after a failed login with given settings, tests and summaries with the same
//   settings answer the remembered failure for a back-off (30 s after the first failure, 2 minutes
//   after the second), and after 3 failures in a row the agent stops trying them at all until
//   settings are saved again (even the same ones);
// - per Web UI (its scheme, host and port): the failed logins in a row there, which a save does not
//   clear, since qBittorrent's own count is not cleared by it (saving the same wrong settings and
//   testing them five times would otherwise ban the computer). At 4 the agent makes no more logins
//   there, whatever is saved (the 5th would ban the computer), until the agent restarts; the detail
//   says what to do first.
// A successful login clears both. Only the refusals qBittorrent counts (a wrong account: 200 with
// another text than "Ok.", or 401) are counted. A ban reply is no failed login (qBittorrent does not
// count what it refuses while banned): the Web UI is asked again after a minute, never given up. Any
// other answer (another web server, an error page, the agent itself) is not counted.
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
  static constexpr std::chrono::seconds banBackOff{60};
  static constexpr int failuresBeforeStop = 3;      // per settings, until they are saved again
  static constexpr int webUIFailuresBeforeStop = 4;  // per Web UI, whatever is saved
  // Settings and Web UIs remembered at most (a save forgets the settings, so more than one or two
  // of either is rare); the oldest goes first.
  static constexpr std::size_t remembered = 16;

  explicit qbLoginGuard(clocks c = {});

  // The detail to answer instead of a login with the settings `key` (qbSettingsKey) at the Web UI
  // `webUI` (qbWebUIKey), when a login is not to be tried now; nothing when it may be.
  std::optional<std::string> held(const std::string& key, const std::string& webUI);
  // A login was refused as qBittorrent counts it (wrong account), with `detail`.
  void refused(const std::string& key, const std::string& webUI, const std::string& detail);
  // A login was answered with a ban (`detail`): asked again after banBackOff.
  void banned(const std::string& key, const std::string& detail);
  // A login succeeded: the failures of its settings and its Web UI are forgotten.
  void succeeded(const std::string& key, const std::string& webUI);
  // Settings were saved: every settings' failures are forgotten (not the Web UIs' counts).
  void reset();

 private:
  struct record {
    int failures = 0;
    bool ban = false;  // the last answer was a ban
    steadyTime lastAt{};
    std::string detail;
  };
  steadyTime now() const;
  static record& entry(std::map<std::string, record>& m, const std::string& key);
  std::string dueText(const record& r, std::chrono::steady_clock::duration backOff, steadyTime t) const;

  clocks clocks_;
  std::mutex mu_;
  std::map<std::string, record> settings_;
  std::map<std::string, record> webUIs_;
};

}  // namespace haldo
