// Detached threads. Under wine, a std::thread that is detached at once now and then never starts
// (mingw's thread library races with the detach); the Windows implementation therefore starts its
// threads with the C runtime's own call and lets go of the handle instead.
#pragma once

#include <functional>

#include "platform/error.h"

namespace haldo::platform {

// Runs `body` on a new thread that nobody joins. Fails only when the system cannot make a thread.
error startDetachedThread(std::function<void()> body);

// Hands memory that the allocator holds free back to the system. The C library keeps what a burst of
// threads freed in their own heaps, so without this a busy minute would leave its peak resident.
void releaseFreeMemory();

}  // namespace haldo::platform
