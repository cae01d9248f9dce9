// Detached threads, started with the failure to make one returned as an error value (a caller such as
// the worker pool then runs the task itself) rather than thrown. The Windows implementation starts
// them with the C runtime's own call and lets go of the handle. (Detached std::threads were once
// suspected of now and then not starting under wine; 4,500 in a row all started there. The hang that
// was traced lay in std::latch: see platform/threads_latch.h.)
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
