#include "qb/qb_login_guard.h"

#include <algorithm>

namespace haldo {

namespace {

std::int64_t wholeSeconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

qbLoginGuard::qbLoginGuard(clocks c) : clocks_(std::move(c)) {
  if (!clocks_.wall) clocks_.wall = systemNow;
}

qbLoginGuard::steadyTime qbLoginGuard::now() const {
  return clocks_.steady ? clocks_.steady() : std::chrono::steady_clock::now();
}

std::optional<std::string> qbLoginGuard::held(const std::string& key) {
  const steadyTime t = now();
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  const record& r = it->second;
  if (r.failures >= failuresBeforeStop)
    return r.detail + " (not tried again: " + std::to_string(r.failures) +
           " logins in a row with these settings failed, and qBittorrent bans this computer's address after a few "
           "more; correct the user name or password and save the settings again, even unchanged, to try again)";
  const std::chrono::steady_clock::duration backOff = r.failures == 1 ? firstBackOff : secondBackOff;
  const steadyTime due = r.lastAt + backOff;
  if (t >= due) return std::nullopt;
  // Whole seconds, rounded up, so that "in 0 s" is never said of a try still to come.
  const std::int64_t wait = wholeSeconds(due - t + std::chrono::seconds(1) - std::chrono::nanoseconds(1));
  return r.detail + " (not tried again yet: the last login with these settings failed " +
         std::to_string(wholeSeconds(t - r.lastAt)) + " s ago; so that qBittorrent does not ban this computer's "
         "address, the next try is due in " + std::to_string(wait) + " s, at " +
         formatTimestamp(clocks_.wall() + std::chrono::seconds(wait)) + ")";
}

void qbLoginGuard::failed(const std::string& key, const std::string& detail) {
  const steadyTime t = now();
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (records_.size() >= remembered) {
      auto oldest = std::min_element(records_.begin(), records_.end(),
                                     [](const auto& a, const auto& b) { return a.second.lastAt < b.second.lastAt; });
      records_.erase(oldest);
    }
    it = records_.emplace(key, record{}).first;
  }
  ++it->second.failures;
  it->second.lastAt = t;
  it->second.detail = detail;
}

void qbLoginGuard::succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  records_.erase(key);
}

void qbLoginGuard::reset() {
  std::lock_guard lock(mu_);
  records_.clear();
}

}  // namespace haldo
