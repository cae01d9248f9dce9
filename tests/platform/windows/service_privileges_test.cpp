// The least-privilege settings `install` hands the service manager (wine 8 knows neither setting:
// it refuses both levels, so only the values can be checked here; Windows applies them).
#include "platform/windows/service_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace haldo::platform::win {
namespace {

TEST(ServiceLeastPrivilege, OwnServiceSidAndOnlyTraverseChecking) {
  serviceLeastPrivilege least;
  EXPECT_EQ(least.sidInfo()->dwServiceSidType, static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED));
  std::vector<std::wstring> names;
  for (const wchar_t* p = least.privileges()->pmszRequiredPrivileges; p && *p; p += std::wstring(p).size() + 1)
    names.emplace_back(p);
  EXPECT_EQ(names, std::vector<std::wstring>{L"SeChangeNotifyPrivilege"});
}

}  // namespace
}  // namespace haldo::platform::win
