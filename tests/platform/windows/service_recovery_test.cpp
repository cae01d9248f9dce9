// The recovery configuration `install` hands the service manager.
#include "platform/windows/service_setup.h"

#include <gtest/gtest.h>

namespace haldo::platform::win {
namespace {

TEST(ServiceRecovery, RestartsAfterFiveTenThenSixtySecondsAndForgetsAfterADay) {
  serviceRecovery recovery;
  const SERVICE_FAILURE_ACTIONSW* a = recovery.actions();
  EXPECT_EQ(a->dwResetPeriod, 86400u);
  EXPECT_EQ(a->lpRebootMsg, nullptr);
  EXPECT_EQ(a->lpCommand, nullptr);
  // Asserted, since the loop below reads three entries through the pointer and must not run on a
  // shorter or missing array.
  ASSERT_EQ(a->cActions, 3u);
  ASSERT_NE(a->lpsaActions, nullptr);
  // Delays are in milliseconds, whereas dwResetPeriod above is in seconds: 86400 is 24 * 3600.
  const DWORD delays[] = {5000, 10000, 60000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a->lpsaActions[i].Type, SC_ACTION_RESTART) << i;
    EXPECT_EQ(a->lpsaActions[i].Delay, delays[i]) << i;
  }
}

}  // namespace
}  // namespace haldo::platform::win
