// The outcomes the subsystems hand to the endpoints: one left as made, never filled in, is a failure
// and never an answer of success.
#include <gtest/gtest.h>

#include "media/media_list_answer.h"
#include "pairing/pair_approval.h"
#include "qb/qb_operations.h"
#include "qb/qb_settings_request.h"

namespace haldo {
namespace {

TEST(OutcomeDefaults, AnOutcomeNobodyFilledInIsNoSuccess) {
  EXPECT_NE(pairApproval{}.result, pairApprovalResult::approved);
  EXPECT_NE(pairApprovalResult{}, pairApprovalResult::approved);
  EXPECT_NE(mediaListOutcome{}.result, mediaListResult::listed);
  EXPECT_NE(mediaListResult{}, mediaListResult::listed);
  EXPECT_NE(qbSettingsChange{}.result, qbSettingsChangeResult::saved);
  EXPECT_NE(qbSettingsChangeResult{}, qbSettingsChangeResult::saved);

  // The qBittorrent outcomes: not ok, and a code the companion is sent, not "".
  const qbTestOutcome test{};
  const qbSummaryOutcome summary{};
  EXPECT_FALSE(test.ok());
  EXPECT_FALSE(summary.ok());
  EXPECT_NE(test.code(), "");
  EXPECT_NE(summary.code(), "");
  EXPECT_NE(qbResult{}, qbResult::done);
  EXPECT_NE(qbResult{}, qbResult::unwanted);
}

// Each failure has its code for the companion; done and unwanted have none.
TEST(OutcomeDefaults, EveryQBResultHasItsCode) {
  const struct {
    qbResult result;
    std::string code;
  } cases[] = {
      {qbResult::badConfig, "BAD_CONFIG"},
      {qbResult::authFailed, "AUTH_FAILED"},
      {qbResult::connectionFailed, "CONNECTION_FAILED"},
      {qbResult::unwanted, ""},
      {qbResult::done, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qbErrorCode(c.result), c.code) << c.code;
}

}  // namespace
}  // namespace haldo
