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

}  // namespace haldo::platform
