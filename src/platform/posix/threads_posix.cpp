#include <malloc.h>

#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace haldo::platform {

namespace {

// Blocks from 128 KiB up (large request bodies and replies) are mapped on their own and handed back
// to the system when freed. Left to itself, glibc raises this threshold to the largest block freed so
// far, after which megabyte bodies land in the per-thread heaps and their freed room stays resident.
// Set once, before main, in the file every build of the agent links.
[[maybe_unused]] const bool fixedMmapThreshold = [] { return mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1; }();

}  // namespace

error startDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return error(std::string("thread: ") + e.what(), e.code().value());
  }
  return {};
}

void releaseFreeMemory() {
  // Trimming walks every heap; below a megabyte of free memory it is not worth the walk.
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks + info.fsmblks >= (1u << 20)) malloc_trim(0);
}

}  // namespace haldo::platform
