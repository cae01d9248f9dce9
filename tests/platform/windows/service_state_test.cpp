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
      {SERVICE_STOPPED, "stopped"},          {SERVICE_STOP_PENDING, "stopped"},
      {SERVICE_PAUSED, "stopped"},           {SERVICE_PAUSE_PENDING, "stopped"},
      {SERVICE_CONTINUE_PENDING, "stopped"},
  };
  for (const auto& c : cases) {
    auto r = statusFromState(c.state);
    EXPECT_TRUE(r.ok()) << c.state;
    EXPECT_EQ(statusString(*r), c.word) << c.state;
  }
  auto odd = statusFromState(9);
  EXPECT_EQ(statusString(*odd), "unknown");
  EXPECT_EQ(odd.err().text(), "unknown status 9");
}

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

TEST(ServiceStopLimit, SystemValuePlusOneHundredMilliseconds) {
  const struct {
    const wchar_t* setting;
    long long wantMs;
  } cases[] = {
      {L"5000", 5100},
      {L"0", 100},
      {nullptr, 20100},      // missing
      {L"soon", 20100},      // not a whole number
  };
  for (const auto& c : cases) {
    stopTimeoutSetting setting(c.setting);
    EXPECT_EQ(stopTimeLimit().count(), c.wantMs) << (c.setting ? "set" : "missing");
  }
}

}  // namespace
}  // namespace haldo::platform::win
