#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/service_control.h"
#include "platform/windows/service_probe_fixture.h"

namespace haldo::platform::win {
namespace {

using testing::stopTimeoutSetting;

TEST(ServiceState, MapsEveryManagerStateToItsWord) {
  const struct {
    DWORD state;
    const char* word;
  } cases[] = {
      {SERVICE_RUNNING, "running"},          {SERVICE_START_PENDING, "running"},
      {SERVICE_STOPPED, "stopped"},          {SERVICE_STOP_PENDING, "stopping"},
      {SERVICE_PAUSED, "stopped"},           {SERVICE_PAUSE_PENDING, "stopped"},
      {SERVICE_CONTINUE_PENDING, "stopped"},
  };
  for (const auto& c : cases) {
    auto r = statusFromState(c.state);
    EXPECT_TRUE(r.ok()) << c.state;
    EXPECT_EQ(statusString(*r), c.word) << c.state;
  }
  auto odd = statusFromState(9);
  EXPECT_FALSE(odd.ok());  // the status verb then says "unknown"
  EXPECT_EQ(odd.err().text(), "unknown status 9");
}

// Leading zeros are accepted; signs, blanks and units are not. Eighteen nines still parse, a
// longer run is refused.
TEST(ServiceStopLimit, ReadsWholeMillisecondsOnly) {
  const struct {
    const wchar_t* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {L"20000", 20000}, {L"0", 0},           {L"007", 7},           {L"", std::nullopt},
      {L"-5", std::nullopt}, {L"+5", std::nullopt}, {L"5s", std::nullopt}, {L" 5", std::nullopt},
      {L"1.5", std::nullopt}, {L"999999999999999999", 999999999999999999ull},
      {L"9999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseWholeMilliseconds(c.text), c.want) << "[" << c.text << "]";
}

TEST(ServiceStopLimit, OwnThirtySecondsOrTheSystemValuePlusOneHundredMilliseconds) {
  const struct {
    const wchar_t* setting;
    long long wantMs;
  } cases[] = {
      {L"5000", 30000},      // Windows 10 and 11: shorter than a busy agent's stop
      {L"0", 30000},
      {nullptr, 30000},      // missing (wine)
      {L"soon", 30000},      // not a whole number
      {L"29900", 30000},
      {L"29901", 30001},
      {L"60000", 60100},     // an administrator's longer setting is kept
  };
  for (const auto& c : cases) {
    stopTimeoutSetting setting(c.setting);
    EXPECT_EQ(stopTimeLimit().count(), c.wantMs) << (c.setting ? "set" : "missing");
  }
}

}  // namespace
}  // namespace haldo::platform::win
