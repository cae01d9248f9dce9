// The two operations the endpoints use: test a login, and summarise transfer speeds and torrent
// counts. Each works on its own copy of the settings and a fresh client, keeps nothing between calls,
// logs nothing, and never fails outright: the outcome carries one of three error codes and a detail.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "qb/qb_login_guard.h"
#include "store/agent_config.h"

namespace haldo {

// The error codes of a failed test or summary.
inline constexpr const char* qbBadConfig = "BAD_CONFIG";              // nothing was sent
inline constexpr const char* qbAuthFailed = "AUTH_FAILED";            // the login was answered, not with success
inline constexpr const char* qbConnectionFailed = "CONNECTION_FAILED";  // anything else on the way

struct qbSummaryResponse {
  double DLKbps = 0;        // "dl_kbps": download speed / 1024, not rounded
  double ULKbps = 0;        // "ul_kbps"
  std::int64_t Active = 0;  // "active": Total - Paused
  std::int64_t Paused = 0;  // "paused"
  std::int64_t Total = 0;   // "total"
};

// How a test or a summary ended. The first, and the default, is a failure: an outcome nobody filled
// in never reads as success.
enum class qbResult {
  badConfig,         // qbBadConfig
  authFailed,        // qbAuthFailed
  connectionFailed,  // qbConnectionFailed
  unwanted,          // a summary stopped after the login because nobody waited for it any more:
                     // nothing is to be reported
  done,              // the login (or the key) works; for a summary, the figures are there
};

// The error code of a failure (one of the three above); "" for done and unwanted.
const char* qbErrorCode(qbResult result);

// On a failure `detail` is the text of the error behind it, cut to qbDetailMaxBytes (see cutDetail);
// otherwise "".
struct qbTestOutcome {
  qbResult result = qbResult::badConfig;
  std::string detail;

  bool ok() const { return result == qbResult::done; }
  std::string code() const { return qbErrorCode(result); }
};

struct qbSummaryOutcome {
  qbResult result = qbResult::badConfig;
  qbSummaryResponse summary;  // when done; all zero otherwise
  std::string detail;

  bool ok() const { return result == qbResult::done; }
  std::string code() const { return qbErrorCode(result); }
};

// The most of an error's text a reply or a log line carries. The texts hold the address, parser
// messages and what a peer sent; each is cut here, whatever its origin.
inline constexpr std::size_t qbDetailMaxBytes = 4096;

// `text` when it fits, else its first bytes up to a whole UTF-8 character within qbDetailMaxBytes and
// "...[N bytes cut]".
std::string cutDetail(std::string text);

using qbClientFactory = std::function<std::unique_ptr<platform::httpClient>()>;

// A client with a 5-second time-out per request and a cookie store of its own.
std::unique_ptr<platform::httpClient> newQBClient();

// The time a whole summary may take, its three requests together: the agent's reply must be written
// within 10 seconds of the request, so a slow Web UI gets a failure reply in time rather than none.
inline constexpr std::chrono::milliseconds qbSummaryBudget{8000};

// The most a test takes: its login's 5 seconds, and the logout after it within what is left of this.
inline constexpr std::chrono::milliseconds qbTestLimit{6000};

// How the operations prove the agent: with an API key in the settings, the key on every request and
// no login; otherwise a login with the user name and password, and a logout once the operation is
// done (so that no session of the agent's outlives it on the Web UI's side). With `guard`, a login
// it holds back is not made: the outcome is AUTH_FAILED with the guard's detail; every login's
// outcome is told to it.

// Validates the settings and logs in (then out), or checks the API key.
qbTestOutcome qbTest(const qbConfig& cfg, const qbClientFactory& makeClient = newQBClient,
                     qbLoginGuard* guard = nullptr);

// Validates, logs in, then reads the transfer figures and the torrent list on the same client, all
// within `budget` (a request cut short by it fails as a connection failure), and logs out. After a
// successful login `stillWanted`, when given, is asked whether anyone still waits for the outcome;
// when nobody does, the reads are not made and the outcome is marked `unwanted`.
qbSummaryOutcome qbSummary(const qbConfig& cfg, const qbClientFactory& makeClient = newQBClient,
                           std::chrono::milliseconds budget = qbSummaryBudget,
                           const std::function<bool()>& stillWanted = nullptr, qbLoginGuard* guard = nullptr);

}  // namespace haldo
