#include <windows.h>
// windows.h first: the C runtime's thread header needs its types.
#include <malloc.h>
#include <process.h>

#include <memory>

#include "platform/threads.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform {

namespace {

unsigned __stdcall threadMain(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

error startDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // Nobody waits for the thread: its handle is let go of as soon as it runs.
  const win::kernelHandle thread =
      win::ownKernelHandle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, threadMain, owned.get(), 0, nullptr)));
  if (!thread) return win::sysError("thread", "", GetLastError());
  owned.release();  // the thread owns it now
  return {};
}

void releaseFreeMemory() {
  // The C runtime's own call: it compacts the heap that malloc draws from and hands its free
  // pages back.
  _heapmin();
}

}  // namespace haldo::platform
