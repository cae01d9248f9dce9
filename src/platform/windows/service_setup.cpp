#include "platform/windows/service_setup.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace haldo::platform::win {

serviceRecovery::serviceRecovery()
    : steps_{{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}} {
  config_.dwResetPeriod = 24 * 60 * 60;  // seconds
  config_.lpRebootMsg = nullptr;         // unchanged (no reboot is ever asked for)
  config_.lpCommand = nullptr;           // unchanged (no command is run)
  config_.cActions = 3;                  // the last one repeats for every later failure
  config_.lpsaActions = steps_;
}

namespace {

// Traversing folders the agent cannot list (the media root's parents) is all it needs. Reading
// files, the registry, the event log, sockets and the process and system figures need no
// privilege; backup, restore, ownership, debugging and impersonation are the ones an attacker of
// a LocalSystem process would want, and are gone from its token.
wchar_t requiredPrivileges[] = L"SeChangeNotifyPrivilege\0";

}  // namespace

serviceLeastPrivilege::serviceLeastPrivilege() {
  sid_.dwServiceSidType = SERVICE_SID_TYPE_UNRESTRICTED;
  privileges_.pmszRequiredPrivileges = requiredPrivileges;
}

namespace {

LSTATUS setNumber(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS setExpandable(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring eventLogSourceKey(const std::wstring& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

error setupEventLogSource(const std::wstring& name) {
  const std::wstring path = eventLogSourceKey(name);
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS)
    return error("SetupEventLogSource() failed: " + errorText(static_cast<DWORD>(rc)), static_cast<int>(rc));
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    return {};
  }
  rc = setNumber(key, L"CustomSource", 1);
  if (rc == ERROR_SUCCESS) rc = setExpandable(key, L"EventMessageFile", L"%SystemRoot%\\System32\\EventCreate.exe");
  if (rc == ERROR_SUCCESS) rc = setNumber(key, L"TypesSupported", EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                                                    EVENTLOG_INFORMATION_TYPE);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    // A half-written key would pass for a complete one at the next install, which keeps existing keys.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    return error("SetupEventLogSource() failed: " + errorText(static_cast<DWORD>(rc)), static_cast<int>(rc));
  }
  return {};
}

error removeEventLogSource(const std::wstring& name) {
  const LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventLogSourceKey(name).c_str());
  // Gone already (a half-removed install, or removed by hand): what was asked for holds.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return error("RemoveEventLogSource() failed: " + errorText(static_cast<DWORD>(rc)), static_cast<int>(rc));
  return {};
}

}  // namespace haldo::platform::win
