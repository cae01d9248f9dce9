// The states the service reports to the service manager, seen through the loop's reporting seam:
// wine's service manager stores what it is told but enforces no wait hints, so the reports
// themselves are what can be checked.
#include "platform/windows/service_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace haldo::platform::win {
namespace {

using namespace std::chrono_literals;

struct fixture {
  std::mutex mu;
  std::vector<SERVICE_STATUS> reports;
  serviceCallbacks callbacks;

  std::vector<SERVICE_STATUS> seen() {
    std::lock_guard lock(mu);
    return reports;
  }
  bool running() {
    for (const auto& s : seen())
      if (s.dwCurrentState == SERVICE_RUNNING) return true;
    return false;
  }

  // Runs the loop; once it reports running, sends `control` (0: none).
  void run(pendingPolicy policy, DWORD control) {
    serviceLoop loop(callbacks, [this](const SERVICE_STATUS& s) {
      std::lock_guard lock(mu);
      reports.push_back(s);
    }, policy);
    std::thread t([&] { loop.run(); });
    if (control) {
      while (!running()) std::this_thread::sleep_for(5ms);
      loop.control(SERVICE_CONTROL_INTERROGATE);
      loop.control(control);
    }
    t.join();
  }
};

// The reports of one state, in order.
std::vector<SERVICE_STATUS> ofState(const std::vector<SERVICE_STATUS>& all, DWORD state) {
  std::vector<SERVICE_STATUS> out;
  for (const auto& s : all)
    if (s.dwCurrentState == state) out.push_back(s);
  return out;
}

// Check points 1, 2, 3 ... with a wait hint longer than the time between two of them.
void expectProgress(const std::vector<SERVICE_STATUS>& pending, std::size_t atLeast, DWORD tickMs, const char* what) {
  ASSERT_GE(pending.size(), atLeast) << what;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    EXPECT_EQ(pending[i].dwCheckPoint, i + 1) << what << " #" << i;
    EXPECT_GT(pending[i].dwWaitHint, tickMs) << what << " #" << i;
    EXPECT_EQ(pending[i].dwControlsAccepted, 0u) << what << " #" << i;
  }
}

TEST(ServiceLoop, StartAndStopShowProgressUntilTheyEnd) {
  const pendingPolicy policy{50ms, 500ms, 10s, 10s};
  for (const DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_SHUTDOWN}}) {
    fixture f;
    int stops = 0;
    f.callbacks.start = [] {
      std::this_thread::sleep_for(600ms);
      return error();
    };
    f.callbacks.stop = [&] {
      ++stops;
      std::this_thread::sleep_for(800ms);
      return error("ignored");
    };
    f.run(policy, control);
    const auto all = f.seen();
    expectProgress(ofState(all, SERVICE_START_PENDING), 3, 50, "start pending");
    expectProgress(ofState(all, SERVICE_STOP_PENDING), 4, 50, "stop pending");
    const auto running = ofState(all, SERVICE_RUNNING);
    ASSERT_EQ(running.size(), 2u);  // reported, then again for the interrogation
    for (const auto& r : running) {
      EXPECT_EQ(r.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
      EXPECT_EQ(r.dwCheckPoint, 0u);
      EXPECT_EQ(r.dwWaitHint, 0u);
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(all.back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(all.back().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(all.back().dwCheckPoint, 0u);
    EXPECT_EQ(all.back().dwWaitHint, 0u);
    EXPECT_EQ(stops, 1);
  }
}

TEST(ServiceLoop, FailedStartEndsStoppedWithServiceSpecificError) {
  // The reason is handed on while the service still shows start pending: once stopped is reported
  // the service manager may restart the service (recovery actions) or the process may be ended
  // ("SetServiceStatus", Microsoft's documentation: a service should not do any work after it
  // reports SERVICE_STOPPED), so a reason written after that can be lost or land after the next
  // start's lines.
  fixture f;
  bool stopped = false;
  std::vector<std::string> reasons;
  std::size_t reportsAtReason = 0;
  f.callbacks.start = [] { return error("state file unusable"); };
  f.callbacks.stop = [&] {
    stopped = true;
    return error();
  };
  f.callbacks.startFailed = [&](const error& e) {
    reasons.push_back(e.text());
    reportsAtReason = f.reports.size();
  };
  serviceLoop loop(f.callbacks, [&](const SERVICE_STATUS& s) { f.reports.push_back(s); });
  loop.run();
  EXPECT_EQ(reasons, std::vector<std::string>{"state file unusable"});
  EXPECT_EQ(reportsAtReason, 1u) << "the reason must be handed on before stopped is reported";
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[0].dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
  EXPECT_EQ(f.reports[1].dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(f.reports[1].dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(f.reports[1].dwServiceSpecificExitCode, 1u);
  EXPECT_EQ(loop.startError().text(), "state file unusable");
  EXPECT_FALSE(stopped);
}

TEST(ServiceLoop, AHungStopStopsShowingProgress) {
  // Progress for 200 ms at most: a stop that takes longer is left for the service manager to judge.
  fixture f;
  f.callbacks.start = [] { return error(); };
  f.callbacks.stop = [] {
    std::this_thread::sleep_for(700ms);
    return error();
  };
  f.run(pendingPolicy{50ms, 500ms, 10s, 200ms}, SERVICE_CONTROL_STOP);
  const auto pending = ofState(f.seen(), SERVICE_STOP_PENDING);
  ASSERT_GE(pending.size(), 1u);
  EXPECT_LE(pending.back().dwCheckPoint, 5u);  // about 200 / 50, never the 14 of 700 ms
}

}  // namespace
}  // namespace haldo::platform::win
