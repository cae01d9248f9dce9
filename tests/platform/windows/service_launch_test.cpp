#include <gtest/gtest.h>

#include "platform/windows/service_run.h"

namespace haldo::platform::win {
namespace {

// Only the exact name, in either case, together with session 0 is conclusive. An unreadable
// process list (nullopt) stays undecided, while a parent that is gone, with an empty name, counts
// as console.
TEST(ServiceLaunch, ClassifiesByParentImageAndSession) {
  const struct {
    const char* what;
    std::optional<parentProcess> parent;
    launchOrigin want;
  } cases[] = {
      {"service manager on Windows", parentProcess{L"services.exe", 0}, launchOrigin::serviceManager},
      {"name compared without case", parentProcess{L"SERVICES.EXE", 0}, launchOrigin::serviceManager},
      {"services.exe outside session 0 (wine)", parentProcess{L"services.exe", 1}, launchOrigin::maybeServiceManager},
      {"session of the parent unreadable", parentProcess{L"services.exe", std::nullopt},
       launchOrigin::maybeServiceManager},
      {"process list unreadable", std::nullopt, launchOrigin::maybeServiceManager},
      {"console", parentProcess{L"cmd.exe", 1}, launchOrigin::console},
      {"other program in session 0", parentProcess{L"svchost.exe", 0}, launchOrigin::console},
      {"name merely ending in services.exe", parentProcess{L"myservices.exe", 0}, launchOrigin::console},
      {"parent gone", parentProcess{L"", std::nullopt}, launchOrigin::console},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyLaunch(c.parent), c.want) << c.what;
}

TEST(ServiceLaunch, TestProgramIsNotAService) { EXPECT_EQ(detectLaunch(), launchOrigin::console); }

}  // namespace
}  // namespace haldo::platform::win
