/*
 * Keeps one pairing code and its expiry together under a mutex; no timer runs, so an expired code
 * is cleared only when active() next looks.
 */
#include "pairing/pair_session.h"

#include "pairing/pair_code.h"

namespace haldo {

pairSession::pairSession(wallClock now, platform::randomSource random)
    : now_(std::move(now)), random_(std::move(random)) {}

result<pairSession::snapshot> pairSession::start() {
  auto code = generatePairCode(random_);
  if (!code.ok()) return code.err();
  const wallTime expiry = now_() + pairCodeLifetime;
  std::lock_guard lock(pairMu);
  pairActive = true;
  pairCode = *code;
  pairExpiry = expiry;
  return snapshot{true, pairCode, pairExpiry};
}

pairSession::snapshot pairSession::active() {
  std::lock_guard lock(pairMu);
  // With a start at second 1000 the expiry is 1300: 1300 still passes, 1301 clears.
  if (pairActive && now_() > pairExpiry) {
    pairActive = false;
    pairCode.clear();
    pairExpiry = wallTime{};
    return {};
  }
  return {pairActive, pairCode, pairExpiry};
}

}  // namespace haldo
