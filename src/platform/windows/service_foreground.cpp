#include "platform/windows/service_foreground.h"

#include <windows.h>

namespace haldo::platform::win {

namespace {

HANDLE interruptEvent() {
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one pending interrupt
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    // Absorbed, also while stopping, so a second Ctrl+C cannot cut the stop short.
    SetEvent(interruptEvent());
    return TRUE;
  }
  return FALSE;
}

}  // namespace

error runForeground(const serviceCallbacks& callbacks) {
  // Installed before the start, so that an early Ctrl+C stops the agent properly instead of
  // ending the process.
  interruptEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (error err = callbacks.start()) return err;
  WaitForSingleObject(interruptEvent(), INFINITE);
  return callbacks.stop();
}

}  // namespace haldo::platform::win
