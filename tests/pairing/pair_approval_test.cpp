// The approval rule on its own, over a state store on a temporary folder: what each situation gives,
// and that only an approval changes the state (in memory and in the file).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "pairing/pair_approval.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using namespace std::chrono_literals;
using testing::testFolder;

// 2024-05-01T08:30:00Z
const wallTime t0 = wallTime(std::chrono::seconds(1714552200));

TEST(PairApproval, EachSituationHasItsOutcome) {
  enum class prepare { nothing, codeStarted, stateUnloadable, saveBlocked };
  struct testCase {
    const char* name;
    prepare before;
    std::chrono::nanoseconds at;  // since the code's start
    bool gone;                    // what the caller check answers
    pairApprovalResult want;
    bool pairedAfter;             // in memory
  };
  const testCase cases[] = {
      {"no code started", prepare::nothing, 0s, false, pairApprovalResult::noActiveCode, false},
      {"code outstanding", prepare::codeStarted, 10s, false, pairApprovalResult::approved, true},
      {"at the expiry instant", prepare::codeStarted, 300s, false, pairApprovalResult::approved, true},
      {"just past the expiry", prepare::codeStarted, 300s + 1ns, false, pairApprovalResult::noActiveCode, false},
      {"caller gone", prepare::codeStarted, 10s, true, pairApprovalResult::callerGone, false},
      {"no code, caller gone", prepare::nothing, 0s, true, pairApprovalResult::noActiveCode, false},
      {"state unloadable", prepare::stateUnloadable, 10s, false, pairApprovalResult::stateUnavailable, false},
      {"save blocked", prepare::saveBlocked, 10s, false, pairApprovalResult::saveFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testFolder dir;
    auto clock = std::make_shared<wallTime>(t0);
    const wallClock now = [clock] { return *clock; };
    stateStore states(dir.path(), now);
    pairSession session(now);
    if (c.before == prepare::stateUnloadable) {
      dir.write("state.json", R"({"agent_id":"x","paired":"yes"})");
    } else {
      ASSERT_FALSE(states.ensure());
    }
    if (c.before == prepare::saveBlocked) {
      // A non-empty folder where state.json was: neither the rename nor the removal can get past it.
      std::filesystem::remove(dir.fsPath("state.json"));
      std::filesystem::create_directories(dir.fsPath("state.json/blocked"));
    }
    if (c.before != prepare::nothing) ASSERT_TRUE(session.start().ok());
    const std::string fileBefore = c.before == prepare::saveBlocked ? "" : dir.read("state.json");
    *clock = t0 + c.at;

    int asked = 0;
    const pairApproval got = approvePairing(session, states, now, [&] {
      ++asked;
      return c.gone;
    });
    EXPECT_EQ(got.result, c.want);
    EXPECT_EQ(states.isPaired(), c.pairedAfter);
    if (c.want == pairApprovalResult::approved) {
      EXPECT_EQ(got.pairedAt, formatTimestamp(t0 + c.at));
      EXPECT_EQ(states.get()->PairedAt, got.pairedAt);
      EXPECT_NE(dir.read("state.json").find("\"paired\": true"), std::string::npos);
    } else {
      EXPECT_EQ(got.pairedAt, "");
      if (c.before != prepare::saveBlocked) EXPECT_EQ(dir.read("state.json"), fileBefore);
    }
    // The caller is asked only once the checks have passed, right before the change.
    const bool checksPassed = c.want == pairApprovalResult::approved || c.want == pairApprovalResult::callerGone ||
                              c.want == pairApprovalResult::saveFailed;
    EXPECT_EQ(asked, checksPassed ? 1 : 0);
  }
}

TEST(PairApproval, WithoutACallerCheckTheApprovalGoesThrough) {
  testFolder dir;
  const wallClock now = [] { return t0; };
  stateStore states(dir.path(), now);
  pairSession session(now);
  ASSERT_TRUE(session.start().ok());
  EXPECT_EQ(approvePairing(session, states, now).result, pairApprovalResult::approved);
  EXPECT_TRUE(states.isPaired());
  EXPECT_TRUE(session.active().active);  // the code is not used up
}

}  // namespace
}  // namespace haldo
