// The one owner of a Windows handle: a kernel object (file, token, snapshot, mutex, thread), a
// service manager or service, or a WinHTTP session, connection or request. It closes what it holds
// exactly once, with the call that handle type needs, when it is reset, moved over or goes out of
// scope, so that no early return can leak a handle and none is closed twice. The closing call is
// kept with the handle: a test that stands in for the system (recorded WinHTTP or token calls)
// passes its own.
//
// Both null and INVALID_HANDLE_VALUE count as holding nothing: CreateFileW and
// CreateToolhelp32Snapshot fail with the second, the other openers with the first, and neither is
// ever a handle to close ("Handles and Objects", Microsoft's documentation).
#pragma once

#include <windows.h>

#include <type_traits>
#include <utility>

namespace haldo::platform::win {

template <class H>
class ownedHandle {
 public:
  using closeCall = BOOL(WINAPI*)(H);

  ownedHandle() = default;
  // Takes `h` over; `close` is the call that frees it.
  ownedHandle(H h, closeCall close) noexcept : h_(h), close_(close) {}
  ~ownedHandle() { reset(); }

  ownedHandle(ownedHandle&& other) noexcept : h_(std::exchange(other.h_, H{})), close_(other.close_) {}
  ownedHandle& operator=(ownedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, H{});
      close_ = other.close_;
    }
    return *this;
  }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;

  H get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return held(h_); }

  // Lets go of the handle without closing it: the caller owns it from now on.
  H release() noexcept { return std::exchange(h_, H{}); }

  // Closes the handle now; true when nothing was held or the closing call succeeded (its error is
  // then GetLastError's).
  bool close() noexcept {
    const H h = std::exchange(h_, H{});
    return !held(h) || close_(h) != FALSE;
  }
  void reset() noexcept { (void)close(); }

 private:
  static bool held(H h) noexcept {
    if constexpr (std::is_same_v<H, HANDLE>) return h != nullptr && h != INVALID_HANDLE_VALUE;
    return h != nullptr;
  }

  H h_{};
  closeCall close_ = nullptr;
};

// A kernel object's handle, closed with CloseHandle.
using kernelHandle = ownedHandle<HANDLE>;
inline kernelHandle ownKernelHandle(HANDLE h) { return kernelHandle(h, ::CloseHandle); }

// A handle of the service control manager or of a service, closed with CloseServiceHandle.
using serviceHandle = ownedHandle<SC_HANDLE>;
inline serviceHandle ownServiceHandle(SC_HANDLE h) { return serviceHandle(h, ::CloseServiceHandle); }

}  // namespace haldo::platform::win
