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

qbLoginGuard::record& qbLoginGuard::entry(std::map<std::string, record>& m, const std::string& key) {
  auto it = m.find(key);
  if (it != m.end()) return it->second;
  if (m.size() >= remembered)
    m.erase(std::min_element(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.second.lastAt < b.second.lastAt; }));
  return m.emplace(key, record{}).first->second;
}

std::string qbLoginGuard::dueText(const record& r, std::chrono::steady_clock::duration backOff, steadyTime t) const {
  const steadyTime due = r.lastAt + backOff;
  // Whole seconds, rounded up, so that "in 0 s" is never said of a try still to come.
  const std::int64_t wait = wholeSeconds(due - t + std::chrono::seconds(1) - std::chrono::nanoseconds(1));
  return " (not tried again yet: the last login with these settings failed " + std::to_string(wholeSeconds(t - r.lastAt)) +
         " s ago; so that qBittorrent does not ban this computer's address, the next try is due in " +
         std::to_string(wait) + " s, at " + formatTimestamp(clocks_.wall() + std::chrono::seconds(wait)) + ")";
}

std::optional<std::string> qbLoginGuard::held(const std::string& key, const std::string& webUI) {
  const steadyTime t = now();
  std::lock_guard lock(mu_);
  if (auto ui = webUIs_.find(webUI); ui != webUIs_.end() && ui->second.failures >= webUIFailuresBeforeStop)
    return ui->second.detail + " (not tried again: " + std::to_string(ui->second.failures) +
           " logins in a row to this Web UI failed, and qBittorrent bans this computer's address at the next one; log "
           "in once in qBittorrent's Web UI with the right password, which clears its count, then restart the agent; "
           "or save an API key instead)";
  auto it = settings_.find(key);
  if (it == settings_.end()) return std::nullopt;
  const record& r = it->second;
  if (r.ban) {
    if (t >= r.lastAt + banBackOff) return std::nullopt;
    return r.detail + dueText(r, banBackOff, t);
  }
  if (r.failures >= failuresBeforeStop)
    return r.detail + " (not tried again: " + std::to_string(r.failures) +
           " logins in a row with these settings failed, and qBittorrent bans this computer's address after a few "
           "more; correct the user name or password and save the settings again, even unchanged, to try again)";
  const std::chrono::steady_clock::duration backOff = r.failures == 1 ? firstBackOff : secondBackOff;
  if (t >= r.lastAt + backOff) return std::nullopt;
  return r.detail + dueText(r, backOff, t);
}

void qbLoginGuard::refused(const std::string& key, const std::string& webUI, const std::string& detail) {
  const steadyTime t = now();
  std::lock_guard lock(mu_);
  for (record* r : {&entry(settings_, key), &entry(webUIs_, webUI)}) {
    r->failures += 1;
    r->ban = false;
    r->lastAt = t;
    r->detail = detail;
  }
}

void qbLoginGuard::banned(const std::string& key, const std::string& detail) {
  const steadyTime t = now();
  std::lock_guard lock(mu_);
  record& r = entry(settings_, key);
  r.ban = true;
  r.lastAt = t;
  r.detail = detail;
}

void qbLoginGuard::succeeded(const std::string& key, const std::string& webUI) {
  std::lock_guard lock(mu_);
  settings_.erase(key);
  webUIs_.erase(webUI);
}

void qbLoginGuard::reset() {
  std::lock_guard lock(mu_);
  settings_.clear();
}

}  // namespace haldo
