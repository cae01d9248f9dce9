/*
 * Fills a buffer from the kernel's random source, looping because getrandom may deliver fewer
 * bytes than asked or be interrupted by a signal before delivering any.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace haldo::platform {

error randomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error(std::string("getrandom: ") + std::strerror(errno), errno);
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace haldo::platform
