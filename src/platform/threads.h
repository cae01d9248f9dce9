// Detached threads, started with the failure to make one returned as an error value (a caller such as
// the worker pool then runs the task itself) rather than thrown. The Windows implementation starts
// them with the C runtime's own call and lets go of the handle. Windows code never detaches a
// std::thread: with mingw-w64's threads library a thread that ends before its std::thread is detached
// (a task that fails at once) now and then takes the next thread made that way with it, which then never
// runs (seen under wine in the WinHTTP client's helper, 2 runs in 3 of 300 quick requests).
#pragma once

#include <functional>

#include "base/error.h"

namespace haldo::platform {

// Runs `body` on a new thread that nobody joins. Fails only when the system cannot make a thread.
error startDetachedThread(std::function<void()> body);

// Hands memory that the allocator holds free back to the system. The C library keeps what a burst of
// threads freed in their own heaps, so without this a busy minute would leave its peak resident.
void releaseFreeMemory();

}  // namespace haldo::platform
