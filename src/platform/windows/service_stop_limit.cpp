// How long the stop verb waits for the service: as long as the system itself waits for services
// at shutdown, plus a little.
#include <cwchar>

#include "platform/windows/service_manager.h"

namespace haldo::platform::win {

std::optional<std::uint64_t> parseWholeMilliseconds(std::wstring_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits always fit
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

std::chrono::milliseconds stopTimeLimit() {
  std::uint64_t ms = 20000;
  wchar_t buf[64];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", L"WaitToKillServiceTimeout",
                   RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
    if (auto v = parseWholeMilliseconds(std::wstring_view(buf, wcsnlen(buf, 64)))) ms = *v;
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms) + 100);
}

}  // namespace haldo::platform::win
