#include <malloc.h>

#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace haldo::platform {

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
